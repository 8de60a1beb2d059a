// Paths of the Linux side as a program inside Wine names them.
#pragma once

#include <string>

namespace corvel_test {

// "Z:" + the Unix path with backslashes: how a file of the build tree is seen inside Wine.
inline std::string WinePathOfUnix(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

}  // namespace corvel_test
