/*
 * Turns filesystem results into the errors, warnings and manifest values of a package export. A
 * failed folder creation leaves as std::system_error, while an unusable destination or a failed
 * rename leaves as PackageExportError with kPackageArchiveErrorCode. The destination helpers work
 * in sequence: refuse a bad destination, write to the path held by a PartialPackage, then rename
 * that file while the object is still alive. Links take a softer path, where a problem becomes a
 * warning in the caller's list and the link is left out.
 */
#include "MacCompanion/package/PackageExportParts.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "MacCompanion/outbound/MacLinkTargets.hpp"
#include "MacCompanion/package/PackageExport.hpp"
#include "MacCompanion/platform/Text.hpp"
#include "MacCompanion/platform/Uuid.hpp"
#include "SharedTransfer/PathRules.hpp"

namespace tessavox::packageexport {

namespace fs = std::filesystem;
namespace proto = TessavoxTransferProtocol;

// std::system_error adds the system's text for the error number to this sentence, so callers pass
// an errno value and leave the reason out of their wording.
[[noreturn]] void fail(int error, const std::string& what, const fs::path& item) {
    throw std::system_error(error, std::generic_category(),
                            what + " \u201C" + item.filename().string() + "\u201D");
}

// Standardizes before cutting after the last slash. If the standardized path is "/a/b", rfind
// gives 2 and substr(3) gives "b"; a result without a slash is returned whole.
std::string lastComponent(const fs::path& path) {
    const std::string standardized = proto::standardizedPath(path.string());
    const auto slash = standardized.rfind('/');
    return slash == std::string::npos ? standardized : standardized.substr(slash + 1);
}

// An empty parent adds no slash, so the result stays relative: "" and "x" give "x", while "x" and
// "y" give "x/y".
std::string joinedPath(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "/" + name;
}

void createFolders(const fs::path& folder) {
    std::error_code ec;
    // A folder that already exists is no error here, which lets several sources merge into one
    // folder.
    fs::create_directories(folder, ec);
    if (ec) {
        fail(ec.value(), "Could not create the folder", folder);
    }
}

void removeIgnoringFailure(const fs::path& item) {
    std::error_code ignored;
    // The error_code overload reports filesystem errors without throwing, which matters because a
    // destructor calls this function. A link is removed itself and its target stays untouched.
    fs::remove_all(item, ignored);
}


// Names come in the order readdir gives them, unsorted. An empty folder yields an empty vector,
// which callers can tell apart from nullopt for a folder that could not be opened.
std::optional<std::vector<std::string>> listChildren(const fs::path& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (dirent* e = ::readdir(dir.get()); e != nullptr; e = ::readdir(dir.get())) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") {
            // Copies the name, because the next readdir call may overwrite the buffer the view
            // points into.
            names.emplace_back(name);
        }
    }
    return names;
}

proto::PackagePluginEntry manifestEntry(const DiscoveredMacPlugin& plugin) {
    proto::PackagePluginEntry entry;
    entry.displayName = plugin.displayName;
    entry.bundleName = plugin.bundleName;
    // For an unknown category neither field is assigned, so both keep the defaults of a new entry.
    if (plugin.category != MacPluginCategory::unknown) {
        entry.isInstrument = plugin.category == MacPluginCategory::instrument;
        entry.category = std::string(rawValue(plugin.category));
    }
    entry.vendorName = plugin.vendorName;
    entry.assetFileCount = plugin.totalIncludedAssetFiles();
    entry.totalBytes = plugin.totalSelectedBytes();
    return entry;
}

double secondsSince2001() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count() - proto::kReferenceDateOffsetSeconds;
}

std::string quotedName(const fs::path& item) {
    return "\u201C" + item.filename().string() + "\u201D";
}

// The writer reports a failure of the package file itself as the system's bare
// reason ("Permission denied"); name the package so the sentence says what
// could not be written. Its other messages already name their file.
std::string archiveFailure(const PackageArchiveError& error, const fs::path& destination) {
    std::string detail = text::trimmed(error.what());
    // Equal texts mean the writer gave no file name. With EACCES, "Permission denied" becomes the
    // quoted package name, a colon and that reason; a longer message stays as it is.
    if (detail == std::strerror(error.errorNumber())) {
        detail = quotedName(destination) + ": " + detail;
    }
    return "Could not create .tessavox package: " + detail;
}

// Something at the destination that is not a plain file (a folder, a link, a
// device node, a FIFO) is never replaced by a package.
void refuseUnusableDestination(const fs::path& destination) {
    struct stat st {};
    // A path such as "out/" has an empty filename(). It is caught first because the other message
    // quotes only the file name, which would be blank.
    if (destination.filename().empty()) {
        throw PackageExportError(kPackageArchiveErrorCode,
                                 "Could not create .tessavox package: \u201C" +
                                     destination.string() + "\u201D does not name a file.");
    }
    // lstat does not follow links, so even a link to a regular file is refused. A destination that
    // does not exist yet makes lstat fail and passes.
    if (::lstat(destination.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        throw PackageExportError(kPackageArchiveErrorCode,
                                 "Could not create .tessavox package: " + quotedName(destination) +
                                     " exists and is not a regular file.");
    }
}

void moveIntoPlace(const fs::path& partial, const fs::path& destination) {
    // rename replaces an existing file in one step but works only within one filesystem, which is
    // why the partial file sits in the destination's own folder.
    if (::rename(partial.c_str(), destination.c_str()) != 0) {
        // Saved at once, since building the message can change errno.
        const int error = errno;
        throw PackageExportError(kPackageArchiveErrorCode,
                                 "Could not create .tessavox package: " + quotedName(destination) +
                                     ": " + std::strerror(error));
    }
}

// Only the name is made here, not the file. For "/d/a.pkg" it is "/d/.a.pkg-", a fresh UUID and
// ".partial", so two exports to one destination do not share a partial file.
PartialPackage::PartialPackage(const fs::path& destination)
    : path_(destination.parent_path() /
            ("." + destination.filename().string() + "-" + makeUUIDString() + ".partial")) {}

// After a successful rename the hidden name is gone, so this call finds nothing to remove and its
// error is ignored.
PartialPackage::~PartialPackage() { ::unlink(path_.c_str()); }

std::optional<std::string> packagedLinkTarget(const fs::path& source, const std::string& name,
                                              const MergeTarget& target, const std::string& relativePath,
                                              const HostEnvironment& env, const std::string& macHome,
                                              std::vector<std::string>& warnings) {
    const auto raw = readLinkTarget(source.string());
    if (!raw) {
        warnings.push_back("Skipped unreadable shortcut '" + name + "'.");
        return std::nullopt;
    }
    proto::SymlinkRewrite link;
    // The target is put into its Mac view first, because the home folder and bundle root it is
    // judged against are Mac paths too.
    link.rawTarget = macViewOfLinkTarget(env, *raw);
    link.root = target.root;
    link.destRelativePath = relativePath;
    link.homeDirectoryPath = macHome;
    link.sourceBundleRootPath = target.bundleRootPath;
    link.bundleName = target.bundleName;
    auto rewritten = proto::rewriteMacSymlinkTarget(link);
    if (!rewritten) {
        warnings.push_back("Skipped shortcut '" + name + "' pointing outside macOS Library.");
    }
    return rewritten;
}

}  // namespace tessavox::packageexport
