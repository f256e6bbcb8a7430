/*
 * Drives one discovery run. The constructor finds the program folder and the MIB path and records
 * itself in g_pMainFrame. OnCreate makes the SNMP objects, the trap listener and the status bar,
 * opens the socket, drops the port privilege and loads the MIB. The first WA_ACTIVE activation
 * starts the collection timer and the request. Replies go to TakeSearchReply with the table state.
 * The timer tick ends discovery, writes the table to the settings key and posts ID_APP_EXIT, whose
 * OnClose destroys the window. OnDestroy then releases the timer and the trap listener.
 */
#include "apps/beaconry/MainFrm.h"

#include "apps/beaconry/PortPrivilege.h"
#include "apps/beaconry/TrapListener.h"

#include "platform/Platform.h"
#include "common/Registry.h"
#include "common/SettingsKey.h"

#include <cstdio>

namespace marlin {

CMainFrame* g_pMainFrame = nullptr;

namespace {

constexpr std::size_t kPathBuffer = 500;

const unsigned kIndicators[] = {
    ID_SEPARATOR,  // the message pane
    ID_INDICATOR_CAPS,
    ID_INDICATOR_NUM,
    ID_INDICATOR_SCRL,
};

}  // namespace

CMainFrame::CMainFrame(const DiscoveryConfig& config) : m_config(config)
{
    // The program's folder is where the program file of this name lies;
    // under another name it is not found and the MIB path stays empty.
    m_bTrapListenerMade = 0;
    std::string name = std::string(kProgramName) + kavo::platform::kExeSuffix;
    std::string own = kavo::platform::ownProgramFile();
    // When own has no separator, find_last_of gives npos and npos + 1 wraps to 0. Folder is then
    // empty, and no search is made.
    std::string folder = own.substr(0, own.find_last_of(kavo::platform::kSeparator) + 1);
    std::string found;
    std::size_t length = folder.empty() ? 0 : kavo::platform::searchPath(folder, name, &found, kPathBuffer);
    // Only a length between 1 and 499 counts as found; a length of kPathBuffer or more is treated
    // as not found.
    if (length > 0 && length < kPathBuffer) {
        // Cutting the name off the found path leaves the folder with its separator, for example
        // "/opt/b/" from "/opt/b/" plus name.
        m_strProgramDir = found.substr(0, found.size() - name.size());
        m_strMibPath = m_strProgramDir + kMibFileName;
    }
    g_pMainFrame = this;
}

CMainFrame::~CMainFrame()
{
    // Called here, the virtual OnDestroy still reaches CMainFrame's own override. From the base
    // destructor it would only reach CFrameWnd's.
    DestroyWindow();
    if (g_pMainFrame == this)
        g_pMainFrame = nullptr;
}

bool CMainFrame::PreCreateWindow(CREATESTRUCT& cs)
{
    if (!CFrameWnd::PreCreateWindow(cs))
        return false;
    // Every style bit but WS_VISIBLE: the frame is never meant to be seen.
    cs.style = 0xEFFFFFFF;
    return true;
}

int CMainFrame::OnCreate()
{
    if (CFrameWnd::OnCreate() == -1)
        return -1;
    if (!CreateSnmpObjects())
        return -1;
    try {
        // The listener opens the trap socket. m_bTrapListenerMade then tells OnDestroy that there
        // is a listener to delete.
        m_pTrapListener = new CTrapListener(this);
    } catch (const std::exception&) {
        return -1;
    }
    m_bTrapListenerMade = 1;
    if (!m_wndStatusBar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, AFX_IDW_STATUS_BAR) ||
        !m_wndStatusBar.SetIndicators(kIndicators, 4))
        return -1;

    // The discovery state is reset here, before ActivateFrame can start a run.
    m_nRequestId = 0;
    m_bDiscovering = 0;
    m_nApCount = 0;
    m_nDiscoveryTimer = 0;
    m_bApOverflow = 0;
    m_bFirstActivation = 1;

    // The result is not checked: a socket that cannot be opened throws ProcessExit, which leaves
    // through LoadFrame to CMarlinApp::Run.
    OpenSocket();
    // Both sockets are bound: the port privilege is of no more use.
    if (std::string why; !DropPortPrivilege(&why))
        qCWarning(lcNet) << "could not give up the port privilege:" << why.c_str();
    try {
        LoadMib();
    } catch (const snmp::SnmpError&) {
        return -1;
    }
    return 0;
}

bool CMainFrame::OnCreateClient()
{
    return true;  // no view, no splitter, no toolbar
}

bool CMainFrame::CreateSnmpObjects()
{
    return MakeSnmpObjects();
}

bool CMainFrame::OpenSocket()
{
    try {
        if (!m_pSocket)
            throw snmp::SnmpError("no socket");
        if (m_pSocket->LocalPort() != 0)
            return true;
        m_pSocket->Open(0, "");
    } catch (const snmp::SnmpError&) {
        throw ProcessExit{kExitSocket};
    }
    return true;
}

void CMainFrame::LoadMib()
{
    m_pMib->Load(m_strMibPath);
}

void CMainFrame::OnActivate(unsigned state)
{
    CFrameWnd::OnActivate(state);
    // m_bFirstActivation makes only the first activation start a search; later activations do
    // nothing here.
    if (state == WA_ACTIVE && m_bFirstActivation) {
        m_bFirstActivation = 0;
        StartDiscovery();
    }
}

void CMainFrame::StartDiscovery()
{
    m_bDiscovering = 1;
    m_nApCount = 0;
    if (!SendRequest(m_config.requestAddress, kCommunity)) {
        // Without its timer the run would never end: it ends now, with
        // what it has (nothing), and so does the program.
        m_bDiscovering = 0;
        WriteResults();
        PostCommand(ID_APP_EXIT);
    }
}

bool CMainFrame::SendRequest(const std::string& address, const std::string& community)
{
    // The timer starts before the send. A request that is never sent still ends when the
    // collection window runs out.
    m_nDiscoveryTimer = SetTimer(kDiscoveryTimerId, m_config.collectionWindowMs);
    if (m_nDiscoveryTimer == 0)
        return false;
    // A request not sent is abandoned; the timer still ends the run.
    if (m_pSocket && m_pSocket->State() != snmp::SnmpSocket::StateClosed)
        SendSearchRequest(*m_pSocket, *m_pMib, address, community, m_config.agentPort, m_nRequestId,
                          m_config.collectionWindowMs);
    return true;
}

void CMainFrame::OnResponse()
{
    TakeSearchReply(m_pSocket.get(), m_bDiscovering != 0, {m_nApCount, m_apTable, m_apArrivedBy, m_bApOverflow});
}

void CMainFrame::OnError(std::int32_t, std::int32_t) {}

void CMainFrame::OnTimer(std::uintptr_t id)
{
    // The m_bDiscovering check makes a tick that arrives after EndDiscovery do nothing.
    if (id == m_nDiscoveryTimer && m_bDiscovering) {
        EndDiscovery();
        PostCommand(ID_APP_EXIT);
    }
    CFrameWnd::OnTimer(id);
}

void CMainFrame::EndDiscovery()
{
    // The timer is stopped first so that it cannot end the run a second time.
    KillTimer(m_nDiscoveryTimer);
    m_nDiscoveryTimer = 0;
    m_bDiscovering = 0;
    qCDebug(lcNet).noquote() << QString("search ended: %1 agents listed%2")
                                    .arg(m_nApCount)
                                    .arg(m_bApOverflow ? ", and more than the table holds" : "");
    WriteResults();
}

ApTableTexts FormatApTable(const ApEntry* entries, std::size_t count, bool overflow)
{
    ApTableTexts t;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string version = snmp::VersionText(entries[i].m_strDescription);
        // Commas go only between entries, so two agents give "a,b" and "v1,v2".
        if (i) {
            t.addresses += ',';
            t.versions += ',';
        }
        t.addresses += entries[i].m_strAddress;
        t.versions += version;
    }
    // The overflow marker goes on the address text only. It is formatted from kApTableSize into 16
    // bytes, which snprintf truncates if needed.
    if (overflow) {
        char marker[16];
        std::snprintf(marker, sizeof marker, kavo::settings::kOverflowFormat, kavo::settings::kApTableSize);
        t.addresses += marker;
    }
    return t;
}

void CMainFrame::WriteResults()
{
    ApTableTexts t = FormatApTable(m_apTable.data(), m_nApCount, m_bApOverflow != 0);
    auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath,
                                       kavo::Access::All, true);
    // A key that cannot be opened means the results are dropped without any report.
    if (!key)
        return;
    key->writeString(kavo::settings::kApIpAddress, t.addresses);
    key->writeString(kavo::settings::kApVersion, t.versions);
}

void CMainFrame::WriteErrorReport(const std::string& report)
{
    auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath,
                                       kavo::Access::All, true);
    // The report takes the place of the address list, in the same value that WriteResults fills.
    if (key)
        key->writeString(kavo::settings::kApIpAddress, report);
}

void CMainFrame::OnDestroy()
{
    CFrameWnd::OnDestroy();
    // This also runs from the destructor. Clearing m_nDiscoveryTimer keeps a later tick from
    // matching it.
    if (m_nDiscoveryTimer) {
        KillTimer(m_nDiscoveryTimer);
        m_nDiscoveryTimer = 0;
    }
    if (m_bTrapListenerMade && m_pTrapListener) {
        delete m_pTrapListener;
        m_pTrapListener = nullptr;
    }
}

}  // namespace marlin
