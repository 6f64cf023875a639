#include "support/FakeMacLayout.hpp"

#include <unistd.h>  // mkdtemp: <cstdlib> alone declares it only on Linux

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tessavox::fixtures {
namespace fs = std::filesystem;

TemporaryFolder::TemporaryFolder() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) {
        base = "/tmp";
    }
    std::string tmpl = (base / "tessavox-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("Could not create a temporary folder.");
    }
    // Canonical so that paths compare equal to what the code under test builds.
    path_ = fs::canonical(tmpl);
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ec;
    // Tests may leave unreadable folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

FakeMacLayout::FakeMacLayout() {
    fs::create_directories(root());
    fs::create_directories(home());
    fs::create_directories(base() / "tmp");
    env_ = HostEnvironment::fromProcess().withHome(home()).withSystemRoot(root());
    env_.temporaryDirectory = base() / "tmp";
    env_.computerName = "Test Mac";
}

fs::path FakeMacLayout::path(std::string_view macPath) const { return env_.resolve(macPath); }

fs::path FakeMacLayout::writeFile(std::string_view macPath, std::string_view content) {
    const fs::path p = path(macPath);
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
        throw std::runtime_error("Could not write " + p.string());
    }
    return p;
}

fs::path FakeMacLayout::makeFolder(std::string_view macPath) {
    const fs::path p = path(macPath);
    fs::create_directories(p);
    return p;
}

}  // namespace tessavox::fixtures
