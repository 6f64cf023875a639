#include "receiver/ReferenceReceiver.hpp"
