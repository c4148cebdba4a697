#pragma once

#include <QString>

#include <functional>

namespace sorvi::platform {

// Whether the application may read the music library. Linux has no consent
// prompt for it: the library counts as authorised when its folder can be
// read. Tests install a fake whose answer arrives later.
class MediaLibraryAuthorization
{
public:
    enum class Status { notDetermined, denied, restricted, authorized };

    virtual ~MediaLibraryAuthorization() = default;
    virtual Status status() = 0;
    // The answer may arrive on any thread.
    virtual void requestAuthorization(std::function<void(Status)> answer) = 0;
};

class FolderMediaLibraryAuthorization final : public MediaLibraryAuthorization
{
public:
    explicit FolderMediaLibraryAuthorization(QString musicFolder);
    Status status() override;
    void requestAuthorization(std::function<void(Status)> answer) override;

private:
    QString m_musicFolder;
};

// "notDetermined", "denied", "restricted", "authorized".
QString authorizationStatusText(MediaLibraryAuthorization::Status status);

} // namespace sorvi::platform
