/*
 * Wraps the three Qt file dialogs so that tests can answer them ahead. Each call first hands the
 * kind, caption, folder and filter to answerAhead, which records them. A name queued by
 * setNextFileName is then returned, oldest first. If none is queued and MessageBox's test mode is
 * on, an empty name stands for a cancel. Only otherwise is the real QFileDialog shown. clearShown
 * empties both the records and the queue.
 */
#include "platform/ui/FileDialog.h"

#include "platform/ui/MessageBox.h"

#include <QFileDialog>

#include <deque>
#include <optional>

namespace kavo::ui {

namespace {

// A filter shows its description alone, "ZIP Files (*.ZIP)", and not the
// patterns that follow it.
constexpr QFileDialog::Options kOptions = QFileDialog::HideNameFilterDetails;

// Statics made on first call, so one queue and one list of records are shared by every dialog call
// for the life of the process.
std::deque<QString>& queued()
{
    static std::deque<QString> q;
    return q;
}
std::vector<FileDialogRecord>& records()
{
    static std::vector<FileDialogRecord> r;
    return r;
}

// A queued name, or in test mode the empty name (cancelled); nullopt when
// the real dialog is to be shown.
std::optional<QString> answerAhead(FileDialogRecord rec)
{
    // Recorded before any answer is chosen, so shown() lists the real dialogs as well as the
    // answered ones.
    records().push_back(rec);
    if (!queued().empty()) {
        QString name = queued().front();
        queued().pop_front();
        return name;
    }
    // A queued name wins over test mode, so a test can answer some dialogs and let the rest
    // cancel.
    if (MessageBox::testMode())
        return QString();
    return std::nullopt;
}

}  // namespace

QString FileDialog::getOpenFileName(QWidget* owner, const QString& caption, const QString& folder,
                                    const QString& filter)
{
    if (auto name = answerAhead({FileDialogRecord::Open, caption, folder, filter}))
        return *name;
    return QFileDialog::getOpenFileName(owner, caption, folder, filter, nullptr, kOptions);
}

QString FileDialog::getSaveFileName(QWidget* owner, const QString& caption, const QString& folder,
                                    const QString& filter)
{
    if (auto name = answerAhead({FileDialogRecord::Save, caption, folder, filter}))
        return *name;
    return QFileDialog::getSaveFileName(owner, caption, folder, filter, nullptr, kOptions);
}

QString FileDialog::getExistingDirectory(QWidget* owner, const QString& caption, const QString& folder)
{
    // A folder dialog has no filter, so its record carries an empty one.
    if (auto name = answerAhead({FileDialogRecord::Folder, caption, folder, {}}))
        return *name;
    return QFileDialog::getExistingDirectory(owner, caption, folder);
}

void FileDialog::setNextFileName(const QString& name) { queued().push_back(name); }
const std::vector<FileDialogRecord>& FileDialog::shown() { return records(); }
void FileDialog::clearShown()
{
    records().clear();
    queued().clear();
}

}  // namespace kavo::ui
