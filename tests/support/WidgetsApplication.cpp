#include "support/TestSupport.h"

#include <QApplication>

namespace sorvi::test {
QCoreApplication* createApplication(int& argc, char** argv) { return new QApplication(argc, argv); }
} // namespace sorvi::test
