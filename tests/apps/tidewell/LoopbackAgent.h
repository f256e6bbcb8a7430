// An SNMP agent on loopback for the wizard's confirmation of an upgrade,
// and the installation fixture pointed at it.
#pragma once

#include "tests/apps/tidewell/InstallFixture.h"

#include "engine/upgrade/Confirmation.h"
#include "engine/snmp/Ber.h"
#include "tests/support/LoopbackAgent.h"

#include <QUdpSocket>

#include <functional>
#include <optional>
#include <string>

namespace {

using kavo::test::Agent;
using kavo::test::kOld;
using kavo::test::kNew;

// The disk method's installation with the chosen AP at 127.0.0.1, where
// `agent` answers; gets every 50 ms, a limit of 2 s unless set otherwise.
class ConfirmFixture : public Install {
protected:
    void SetUp() override
    {
        Install::SetUp();
        form->SnmpPort = agent.port();
        form->ConfirmPollMs = 50;
        form->address = "127.0.0.1";
        setConfirmSeconds("2");
    }
    static void setConfirmSeconds(const char* seconds)
    {
        auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::All, true);
        ASSERT_TRUE(key && key->writeString(tidewell::kConfirmSecondsValue, seconds));
    }
    Agent agent;
};

}  // namespace
