#pragma once

#include <QString>

namespace sorvi {

// One lock for every operation that writes to the Music library on the
// user's behalf ("runner", "regroup", "repair"): an owner slot inside the
// process plus a non-blocking flock on regroup_operation.lock that keeps a
// second process out. It never waits.

// True when the lock was taken for owner; false when it is held, by any
// owner of this process (the same one included) or by another process.
// Throws DomainError when the application folder cannot be made and
// std::system_error when the lock file cannot be opened or locked.
bool tryAcquireMusicOperationLock(const QString& owner);

// Releases the lock only when owner holds it; never throws.
void releaseMusicOperationLock(const QString& owner);

// regroup_operation.lock in the application folder.
QString musicOperationLockFilePath();

} // namespace sorvi
