#pragma once

#include <QString>

#include <functional>

namespace sorvi::platform {

// Shows a file selected in the user's file manager. done runs on the calling
// thread's event loop with whether the file manager took the request; it is
// not called once the revealer is gone.
class FileRevealer
{
public:
    virtual ~FileRevealer() = default;
    virtual void reveal(const QString& path, std::function<void(bool shown)> done) = 0;
};

} // namespace sorvi::platform
