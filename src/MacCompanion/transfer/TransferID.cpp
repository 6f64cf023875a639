#include "MacCompanion/transfer/TransferID.hpp"

#include "MacCompanion/platform/Uuid.hpp"

namespace tessavox {

std::string makeTransferID() { return makeUUIDString(); }

}  // namespace tessavox
