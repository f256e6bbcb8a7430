#include "apps/tidewell/ApSearch.h"

#include "apps/tidewell/Aplist.h"
#include "apps/tidewell/Application.h"
#include "platform/ui/InputBlock.h"
#include "apps/tidewell/Main.h"
#include "platform/ui/MessageBox.h"
#include "common/PathText.h"
#include "platform/Platform.h"
#include "common/Registry.h"
#include "common/SettingsKey.h"

#include <QRadioButton>

namespace tidewell {

namespace {

constexpr std::size_t kPathBuffer = 256;  // the path and its terminating zero

// Shows the dialog over the main window; true when it ended with OK.
bool ShowApList(QWidget* owner, TFormAPList& dialog, std::string& curApVersion)
{
    if (owner && owner->isVisible()) {
        // The dialog's frame centred on the owner's frame. Before its first
        // showing the dialog's frame is not known yet: it is taken to be as
        // thick as the owner's.
        const QRect ownerFrame = owner->frameGeometry();
        QSize frame = dialog.frameGeometry().size();
        if (frame == dialog.size())
            frame = dialog.size() + (ownerFrame.size() - owner->size());
        dialog.move(ownerFrame.x() + (ownerFrame.width() - frame.width()) / 2,
                    ownerFrame.y() + (ownerFrame.height() - frame.height()) / 2);
    }
    if (dialog.exec() != QDialog::Accepted)
        return false;
    curApVersion = dialog.CurApVersion();
    return true;
}

bool NotFound(QWidget* owner, TFormAPList& dialog, std::string& curApVersion)
{
    dialog.ClearList();
    dialog.AddNotFoundEntry();
    return ShowApList(owner, dialog, curApVersion);
}

}  // namespace

std::optional<std::string> SearchProgramPath(const std::string& appDir)
{
    std::string path = FileInFolderOrUpdate(appDir, std::string("Beaconry") + kavo::platform::kExeSuffix);
    if (kavo::pathLength(path) + 1 > kPathBuffer)
        return std::nullopt;
    return path;
}

bool SearchAccessPoints(QWidget* owner, TFormAPList& dialog, const std::string& appDir,
                        std::string& curApVersion, const ApSearchTiming& timing)
{
    using kavo::ui::Icon;
    using kavo::ui::MessageBox;

    const std::optional<std::string> path = SearchProgramPath(appDir);
    if (!path) {
        const std::string tooLong = appDir + kavo::platform::kSeparator + "Beaconry" + kavo::platform::kExeSuffix;
        MessageBox::show(owner, QString(kSearchPathTooLong).arg(QString::fromUtf8(tooLong)), QString(),
                         Icon::Error);
        return false;
    }

    {
        // Started only from a folder that no one else may change.
        std::unique_ptr<kavo::platform::ChildProcess> child =
            kavo::platform::ownedAndProtected(*path) ? kavo::platform::startProgram(*path) : nullptr;
        if (!child) {
            MessageBox::show(owner, kCouldNotRunSearch, ApplicationTitle(), Icon::None);
            return false;
        }
        // The window goes on answering the desktop meanwhile, without input.
        // A program still running after the wait goes on.
        const kavo::ui::InputBlock noInput(owner ? owner->window() : nullptr);
        const kavo::platform::WaitResult waited =
            kavo::platform::waitForProgramWithEvents(*child, timing.beaconryWaitMs);
        // The wizard was closed meanwhile: no dialog.
        if (waited == kavo::platform::WaitResult::Interrupted)
            return false;
        if (waited != kavo::platform::WaitResult::Exited)
            return NotFound(owner, dialog, curApVersion);
    }

    auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::All, true);
    if (!key || key->readString(kavo::settings::kApIpAddress).empty()) {
        key.reset();
        return NotFound(owner, dialog, curApVersion);
    }
    const std::string addresses = key->readString(kavo::settings::kApIpAddress);
    const std::string versions = key->readString(kavo::settings::kApVersion);
    key.reset();

    if (addresses.find("Error") != std::string::npos) {
        // The search could not run (its report says why): the user may
        // still type the AP's address. An empty list opens in manual mode.
        MessageBox::show(owner, QString::fromUtf8(addresses), QString(), Icon::Error);
        dialog.ClearList();
        return ShowApList(owner, dialog, curApVersion);
    }

    dialog.ClearList();
    dialog.RadioButton1->setEnabled(true);
    const ApTable table = ParseApTable(addresses, versions);
    if (table.overflow)
        MessageBox::show(owner, QString(kOverflowWarning).arg(*table.overflow), QString(), Icon::Warning);
    // A table that gives no row at all is taken as no AP found.
    if (table.rows.empty())
        return NotFound(owner, dialog, curApVersion);
    for (const ApTableRow& row : table.rows)
        dialog.AddRow(row.address, row.version);
    dialog.RadioButton1->setChecked(true);
    return ShowApList(owner, dialog, curApVersion);
}

}  // namespace tidewell
