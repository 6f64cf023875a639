// The service's state as the window reads it: QVariant maps and lists for
// the properties QML binds to.
#include "MacCompanion/app/CompanionTransferService.hpp"

#include "MacCompanion/app/QtStrings.hpp"

namespace tessavox {

// Which keys exist depends on the state: one branch at most adds its values, and a state that
// matches none of them leaves the map with "state" alone. Readers have to look at "state" before
// they use any other key.
QVariantMap transferStateToVariant(const TransferState& state) {
    QVariantMap m;
    m[QStringLiteral("state")] = qs(std::string(state.caseName()));
    if (const auto* c = state.as<TransferState::Connecting>()) {
        m[QStringLiteral("text")] = qs(c->text);
    } else if (const auto* f = state.as<TransferState::Finishing>()) {
        m[QStringLiteral("text")] = qs(f->text);
    } else if (const auto* s = state.as<TransferState::Sending>()) {
        m[QStringLiteral("deviceName")] = qs(s->deviceName);
        m[QStringLiteral("currentItem")] = qs(s->currentItem);
        m[QStringLiteral("progress")] = s->progress;
        // The byte counts are stored as 64-bit integers, so sizes above 4 GB keep their value in
        // the variant.
        m[QStringLiteral("bytesSent")] = QVariant::fromValue<qulonglong>(s->bytesSent);
        m[QStringLiteral("totalBytes")] = QVariant::fromValue<qulonglong>(s->totalBytes);
        m[QStringLiteral("mbPerSecond")] = s->mbPerSecond;
    } else if (const auto* d = state.as<TransferState::Completed>()) {
        m[QStringLiteral("deviceName")] = qs(d->deviceName);
        m[QStringLiteral("requestedCount")] = QVariant::fromValue<qlonglong>(d->requestedCount);
        m[QStringLiteral("importedCount")] = QVariant::fromValue<qlonglong>(d->importedCount);
        m[QStringLiteral("fileCount")] = QVariant::fromValue<qlonglong>(d->fileCount);
        m[QStringLiteral("warnings")] = qsList(d->warnings);
    } else if (const auto* e = state.as<TransferState::Failed>()) {
        m[QStringLiteral("message")] = qs(e->message);
    }
    return m;
}

QString CompanionTransferService::exportStatusString() const {
    return qs(exportStatus_);
}

namespace {

// The device list and the selected device both build their maps here, so QML finds the same keys
// in either.
QVariantMap deviceVariant(const DiscoveredTessavoxDevice& d) {
    QVariantMap m;
    m[QStringLiteral("id")] = qs(d.id);
    m[QStringLiteral("name")] = qs(d.name);
    m[QStringLiteral("model")] = qs(d.model);
    return m;
}

}  // namespace

QVariantList CompanionTransferService::discoveredDevicesVariant() const {
    QVariantList list;
    for (const auto& d : devices_) {
        list.append(deviceVariant(d));
    }
    return list;
}

// Asks selectedDevice() and not selectedDeviceID_, so the fallback to the first listed device
// applies: with no ID chosen and one device listed, this returns that device while
// selectedDeviceIDString() is empty.
QVariantMap CompanionTransferService::selectedDeviceVariant() const {
    const auto device = selectedDevice();
    return device ? deviceVariant(*device) : QVariantMap();
}

QString CompanionTransferService::selectedDeviceIDString() const {
    return selectedDeviceID_ ? qs(*selectedDeviceID_) : QString();
}

// No warning becomes a null QString, which QML reads as an empty string.
QString CompanionTransferService::browseWarningString() const {
    return browseWarning_ ? qs(*browseWarning_) : QString();
}

QVariantMap CompanionTransferService::transferStateVariant() const {
    return transferStateToVariant(transferState_);
}

QVariantMap CompanionTransferService::knownDeviceInstalledBundlesVariant() const {
    QVariantMap m;
    for (const auto& [id, names] : installedBundles_) {
        // Keyed by device ID. qsList is handed a vector, so the set is copied into one, and the
        // names come out in the set's sorted order.
        m[qs(id)] = qsList(std::vector<std::string>(names.begin(), names.end()));
    }
    return m;
}

// A device whose free space is not known has no key at all, which is different from a key with the
// value 0.
QVariantMap CompanionTransferService::knownDeviceFreeBytesVariant() const {
    QVariantMap m;
    for (const auto& [id, bytes] : freeBytes_) {
        m[qs(id)] = QVariant::fromValue<qulonglong>(bytes);
    }
    return m;
}

// Gives QML the set as a list, in the set's sorted order.
QStringList CompanionTransferService::installedBundlesForSelectedDeviceList() const {
    const auto names = installedBundlesForSelectedDevice();
    return qsList(std::vector<std::string>(names.begin(), names.end()));
}

}  // namespace tessavox
