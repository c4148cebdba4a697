#pragma once

#include <QObject>

namespace sorvi {

// The runner prerequisites' shared state (Python runtime and runner files).
// One instance per process. The checks and installers are not part of this
// build yet, so it reports nothing and stays idle.
class EnvironmentSetup : public QObject
{
    Q_OBJECT

public:
    static EnvironmentSetup& shared();

private:
    EnvironmentSetup() = default;
};

} // namespace sorvi
