#pragma once

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace sorvi::powerhelper {

// A marker path split into the trusted base (the account's home folder) and
// the folders below it. Every folder below the base and the file itself are
// opened without following symbolic links.
struct MarkerLocation
{
    std::string base;
    std::vector<std::string> folders;
    std::string fileName;

    QString path() const;
};

// The marker path of a request, checked against the account's home: an
// absolute, clean path (no "." or ".." parts, no doubled slashes) inside the
// home folder that ends with the marker suffix. nullopt otherwise.
std::optional<MarkerLocation> markerLocation(const QString& markerPath, const QString& home);

// The file operations themselves. They use system calls only, so they may
// run in a forked child between fork and exit; each returns 0 or an errno
// value.
namespace markerio {

// Creates missing folders (mode 0755), writes content to a temporary file
// beside the marker (mode 0644) and renames it over the marker.
int write(const MarkerLocation& location, const char* content, size_t length, const char* temporaryName);

// Reads at most capacity bytes of the marker into output.
int read(const MarkerLocation& location, char* output, size_t capacity, size_t* length);

// Removes the marker when its content, trimmed of white space, equals
// expected; ESRCH when it names something else, ENOENT when there is none.
int removeIfNames(const MarkerLocation& location, const char* expected, size_t length);

} // namespace markerio

} // namespace sorvi::powerhelper
