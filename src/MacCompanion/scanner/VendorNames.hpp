#pragma once
// Data of the vendor guesses: bundle-identifier components that name a vendor,
// components that are template placeholders, and folder names that are plug-in
// folders rather than vendor folders. Kept apart from the inference code so the
// table can grow without touching the logic.
#include <optional>
#include <span>
#include <string_view>

namespace tessavox::MacPluginScanner {

struct VendorKey {
    std::string_view key;  // lower-case identifier component
    std::string_view vendor;
};

// Every key of the table, several keys per vendor.
std::span<const VendorKey> vendorKeys();
// The vendor named by a lower-case identifier component.
std::optional<std::string_view> vendorForIdentifierKey(std::string_view key);

// Identifier components left in place by plug-in project templates.
bool isPlaceholderVendorKey(std::string_view key);

// Folders that hold plug-ins without naming a maker (exact, case-sensitive),
// and the prefix of this application's own staging folders.
bool isNonVendorFolderName(std::string_view name);

}  // namespace tessavox::MacPluginScanner
