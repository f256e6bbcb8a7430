// TFormMain: the proxy settings dialog, opened by the (hidden) "Proxy
// Setup" button of the first page.
#include "apps/tidewell/Main.h"

#include "engine/ftp/NMFTP.h"
#include "apps/tidewell/Proxy.h"

void TFormMain::btnProxyClick()
{
    // A new dialog for each opening, destroyed when it closes; its result
    // means nothing here. OK hands its settings to the FTP client.
    TFormProxy dialog(this, NMFTP1->Proxy, NMFTP1->ProxyPort);
    dialog.exec();
}
