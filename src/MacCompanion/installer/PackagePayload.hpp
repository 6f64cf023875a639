#pragma once
// A component package's Payload (or Scripts) archive, expanded into a folder:
// a cpio archive (odc or newc) compressed with gzip, xz or bzip2 or not at
// all, or a pbzx stream holding one. The bytes are read through `source` as
// they come, never staged on disk or held whole in memory.
#include "MacCompanion/installer/ByteCursor.hpp"
#include "MacCompanion/installer/SafeArchiveWriter.hpp"

namespace tessavox {

enum class PayloadResult { expanded, unreadable };

// Writes the archive's entries with `into`. An empty payload expands to
// nothing; a broken one leaves the entries read before the damage and is
// unreadable. Throws the budget's UnpackError(4).
PayloadResult expandPayload(ByteSource& source, SafeArchiveWriter& into);

}  // namespace tessavox
