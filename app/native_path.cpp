// Mapping Qt's text of a path back to its bytes, component by component.
#include "app/native_path.h"

#include <sys/stat.h>

#include <QFile>
#include <string>
#include <system_error>
#include <vector>

#include "engine/error.h"

namespace latentra {

namespace {

bool Exists(const std::filesystem::path& path) {
    struct stat entry {};
    return ::lstat(path.c_str(), &entry) == 0;
}

// The entries of `folder` that Qt shows as `name`.
std::vector<std::filesystem::path> EntriesShownAs(const std::filesystem::path& folder, const QString& name) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, error)) {
        const std::string bytes = entry.path().filename().native();
        if (QFile::decodeName(QByteArray::fromStdString(bytes)) == name) found.push_back(entry.path().filename());
    }
    return found;
}

}  // namespace

std::filesystem::path NativePath(const QString& text) {
    const std::filesystem::path direct(QFile::encodeName(text).toStdString());
    // Only a text Qt could have made from odd bytes needs a search.
    if (!text.contains(QChar(0xFFFD)) || Exists(direct)) return direct;
    std::filesystem::path result = direct.root_path();
    for (const std::filesystem::path& part : direct.relative_path()) {
        const std::filesystem::path next = result / part;
        if (Exists(next)) {
            result = next;
            continue;
        }
        const std::vector<std::filesystem::path> found =
            EntriesShownAs(result, QFile::decodeName(QByteArray::fromStdString(part.native())));
        if (found.size() > 1) {
            throw Error("Several files are shown as " + next.string() + ": rename them so the names tell them apart");
        }
        result = found.empty() ? next : result / found.front();
    }
    return result;
}

}  // namespace latentra
