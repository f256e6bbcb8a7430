/*
 * Turns a package file into an UpgradePackage by preparing it, checking its list and firmware,
 * reading the firmware image and then removing the extraction folder. Every stage that fails
 * returns early with ready false, carrying that stage's problem, detail and messages.
 */
#include "engine/upgrade/UpgradePackage.h"

#include "engine/package/Rules.h"

namespace kavo::upgrade {

record::Signature recordSignature(tidewell::SignatureState state)
{
    switch (state) {
    case tidewell::SignatureState::Counted:
        return record::Signature::Counted;
    case tidewell::SignatureState::Refused:
        return record::Signature::Refused;
    case tidewell::SignatureState::None:
        break;
    }
    // None, and any value outside the enumerators, maps to None.
    return record::Signature::None;
}

UpgradePackage ReadyForUpload(const std::string& path, const std::optional<std::string>& signatureText)
{
    UpgradePackage result;
    result.facts.name = tidewell::FileNamePart(path);
    // ChoosePackage is given only the file's name, so the recorded version depends on the name and
    // not on the file's content.
    tidewell::ChoosePackage({result.facts.name}, "0", result.facts.version);
    const tidewell::PreparedPackage prepared = tidewell::PreparePackage(path, signatureText);
    // The SHA-256 and the signature state are set before any check, so a refused package still
    // carries them for its record line.
    result.facts.sha256 = prepared.sha256;
    result.facts.signature = recordSignature(prepared.signature);
    if (!prepared.ready) {
        result.problem = prepared.problem;
        result.messages = prepared.messages;
        return result;
    }
    result.setupProgram = prepared.setupProgram;
    const tidewell::CheckedPackage checked = tidewell::CheckPreparedPackage(prepared, path);
    std::string why;
    // The image is read while the extraction folder still exists, since the next line removes it.
    std::optional<QByteArray> image = checked.passed ? tidewell::FirmwareImage(checked.list, &why) : std::nullopt;
    tidewell::RemoveExtractionFolder(prepared.folder);
    if (!checked.passed) {
        result.problem = checked.problem;
        result.detail = checked.expectedName;
        result.messages = checked.messages;
        return result;
    }
    if (!image) {
        result.problem = tidewell::Problem::FirmwareUnusable;
        result.detail = why;
        return result;
    }
    result.facts.image = *image;
    result.ready = true;
    return result;
}

}  // namespace kavo::upgrade
