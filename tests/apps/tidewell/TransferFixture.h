// The wizard's main window with the real transfer against vsftpd or the
// scripted server on loopback: what the transfer tests and the pictures of
// the transfer share.
#pragma once

#include "tests/support/FtpTestServers.h"
#include "tests/apps/tidewell/MainFixture.h"
#include "apps/tidewell/MainPictures.h"
#include "engine/ftp/NMFTP.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

// The main window with the real transfer; the installation is recorded.
class TransferForm : public TFormMain {
public:
    std::vector<std::string> installed;
    std::function<void()> onInstall;
    void InstallPackage(const std::string& path) override
    {
        installed.push_back(path);
        if (onInstall)
            onInstall();
    }
    void SelectLanguage() override {}
    // The AP search stands in: the chosen AP's version key, no Beaconry.
    std::string apVersion = "0";
    std::function<void()> onApSearch;  // the user at the AP list, before OK
    bool RunApSearch() override
    {
        if (onApSearch)
            onApSearch();
        CurApVersion = apVersion;
        return true;
    }
};

inline const std::string kAp = "pub/KAVO/Wireless/AP/";

class TransferTest : public MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        fake.temp = env.tempFolder();
        fake.program = appDir + "/Tidewell";
        ftpRoot = env.root() + "/ftp";
    }
    void TearDown() override
    {
        t.reset();
        MainFixture::TearDown();
    }

    TransferForm& make(quint16 port, int method, const std::string& apVersion = "0")
    {
        t.create();
        t->UpdateHost = "127.0.0.1";
        t->UpdatePort = port;
        t->ConnectPauseMs = 0;
        t->cbMethod->setCurrentIndex(method);
        t->apVersion = apVersion;
        t->show();
        return *t;
    }
    // Next with the mouse: the procedure runs to its end inside the click.
    void next() { QTest::mouseClick(t->BitBtn2, Qt::LeftButton); }
    // A click on `button` as its own event once the transfer has received
    // `packets` blocks.
    void clickDuringDownload(QPushButton* TFormMain::*button, int packets)
    {
        auto original = t->NMFTP1->OnPacketRecvd;
        t->NMFTP1->OnPacketRecvd = [this, original, button, packets, n = 0](qint64 r, qint64 total) mutable {
            original(r, total);
            if (++n == packets)
                QTimer::singleShot(0, t.get(), [this, button] { QTest::mouseClick(t.get()->*button, Qt::LeftButton); });
        };
    }

    std::string ticks() const
    {
        std::string out;
        for (int row = 1; row <= 5; ++row)
            out += t->TickImage(row)->isHidden() ? '0' : '1';
        return out;
    }
    bool cross() const { return !t->imgErr->isHidden(); }
    bool marker() const { return !t->imgDot->isHidden(); }
    std::vector<QString> texts() const
    {
        std::vector<QString> out;
        for (const auto& m : shown())
            out.push_back(m.text);
        return out;
    }

    std::string ftpRoot;
    WizardWindows<TransferForm> t;
};

#define NEED_VSFTPD()                                          \
    if (auto why = vsftpdSkipReason(); !why.empty())           \
    GTEST_SKIP() << why
