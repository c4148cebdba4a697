#include "Prerequisites/EnvironmentSetup.h"

namespace sorvi {

EnvironmentSetup& EnvironmentSetup::shared()
{
    // Lives for the whole process, like the windows that hold it.
    static EnvironmentSetup* instance = new EnvironmentSetup();
    return *instance;
}

} // namespace sorvi
