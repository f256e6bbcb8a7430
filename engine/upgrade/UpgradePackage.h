// A package made ready for uploads by the fleet front ends (kavo-upgrade,
// the fleet window): copied once into a private file, its signature
// checked, unpacked, its list and firmware checked, its firmware image read,
// the extraction folder removed again. Everything the engine then knows of
// it (its SHA-256, its signature's state, the image) comes from that one
// copy: the original file is not read again. The caller holds the
// package-work lock.
#pragma once

#include "engine/package/PackageWork.h"
#include "engine/upgrade/ApUpgrade.h"

#include <optional>
#include <string>
#include <vector>

namespace kavo::upgrade {

struct UpgradePackage {
    bool ready = false;
    PackageFacts facts;  // ready: name, version, SHA-256, signature, image; refused: what is known
    tidewell::Problem problem = tidewell::Problem::None;
    std::string detail;        // refused: the problem's data in plain English (the name the list needs, ...)
    std::vector<tidewell::PackageMessage> messages;  // refused: the wizard's own messages for it
    std::optional<std::string> setupProgram;  // the package's utility update program (never run here)
};

// `path` a package file, `signatureText` its signature (nullopt: none).
UpgradePackage ReadyForUpload(const std::string& path, const std::optional<std::string>& signatureText);

record::Signature recordSignature(tidewell::SignatureState state);

}  // namespace kavo::upgrade
