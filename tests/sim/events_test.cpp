// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Events and TPL of the simulated DXE core, as the driver relies on them:
// when notifications run, at which TPL, in which order, and that a closed
// event never runs again. Every call goes through the boot services table
// with EFIAPI callbacks, as the firmware's calls do.
#include <string>
#include <vector>

#include "sim/testing.h"
#include "uefi/guids.h"

namespace kora::sim {
namespace {

// What a notification saw: its tag and the TPL it ran at.
struct Ran {
  std::string tag;
  EFI_TPL tpl;
  // Lets a test compare the whole list of runs, tags and TPLs at once.
  bool operator==(const Ran &) const = default;
};

// Points to the running test's list. Record is a plain function, so it reaches the list through
// this pointer, which is valid only between SetUp and the end of TearDown.
std::vector<Ran> *g_runs;

// The context of each test event: its tag and what it does when it runs.
struct Probe {
  std::string tag;
  EFI_EVENT signal_inside = nullptr;  // signalled from inside the notification
  // When set, Record closes its own event as its last step.
  bool close_self = false;
};

// The notification used by most tests. It logs its tag and TPL, signals another event if asked,
// logs again, and closes itself last. The place of the second entry tells whether the inner
// notification ran before SignalEvent returned or had to wait.
VOID EFIAPI Record(EFI_EVENT Event, VOID *Context) {
  auto *probe = static_cast<Probe *>(Context);
  g_runs->push_back({probe->tag, Platform::active().core().tpl()});
  EFI_BOOT_SERVICES *bs = Platform::active().boot_services();
  if (probe->signal_inside != nullptr) {
    bs->SignalEvent(probe->signal_inside);
    g_runs->push_back({probe->tag + " after signal", Platform::active().core().tpl()});
  }
  if (probe->close_self) {
    // Uses the handle passed in, so a probe need not know its own event.
    bs->CloseEvent(Event);
  }
}

EFI_GUID kTestProtocolGuid = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
EFI_GUID kGroupA = {0xAAAA0001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
EFI_GUID kGroupB = {0xBBBB0002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

class EventsTest : public PlatformTest {
 protected:
  void SetUp() override { g_runs = &runs; }
  void TearDown() override {
    // The base tear-down goes first, while g_runs is still valid for any notification that might
    // run in it.
    PlatformTest::TearDown();
    g_runs = nullptr;
  }

  // Creates a signal event that runs Record, in a group when one is given. The event keeps the
  // probe's address as its context, so the probe must outlive every possible run. On failure the
  // check fails and the result is null.
  EFI_EVENT make(Probe &probe, EFI_TPL tpl = TPL_CALLBACK, const EFI_GUID *group = nullptr) {
    EFI_EVENT event = nullptr;
    EFI_STATUS status =
        group ? bs->CreateEventEx(EVT_NOTIFY_SIGNAL, tpl, Record, &probe, group, &event)
              : bs->CreateEvent(EVT_NOTIFY_SIGNAL, tpl, Record, &probe, &event);
    EXPECT_EQ(status, EFI_SUCCESS);
    return event;
  }

  EFI_BOOT_SERVICES *bs = platform.boot_services();
  std::vector<Ran> runs;
};

TEST_F(EventsTest, CallbackSignalledAtApplicationRunsBeforeSignalEventReturnsAtItsTpl) {
  Probe probe{"a"};
  EFI_EVENT event = make(probe);
  EXPECT_TRUE(runs.empty()) << "creating an event does not signal it";
  ASSERT_EQ(bs->SignalEvent(event), EFI_SUCCESS);
  EXPECT_EQ(runs, (std::vector<Ran>{{"a", TPL_CALLBACK}}));
  // The TPL is raised only for the notification and is back at its old value when the signal
  // returns.
  EXPECT_EQ(platform.core().tpl(), TPL_APPLICATION);
}

TEST_F(EventsTest, SameTplSignalFromNotificationRunsAfterItReturnsHigherRunsAtOnce) {
  Probe same{"same"}, high{"high"};
  EFI_EVENT same_event = make(same);
  EFI_EVENT high_event = make(high, TPL_NOTIFY);
  // Signals "same" from inside its own notification. Both are at TPL_CALLBACK, so "same" cannot
  // interrupt it.
  Probe first{"first", same_event};
  EFI_EVENT first_event = make(first);
  ASSERT_EQ(bs->SignalEvent(first_event), EFI_SUCCESS);
  // Both entries of "first" come before "same": the signal only queued the event.
  EXPECT_EQ(runs, (std::vector<Ran>{{"first", TPL_CALLBACK},
                                    {"first after signal", TPL_CALLBACK},
                                    {"same", TPL_CALLBACK}}));

  runs.clear();
  Probe outer{"outer", high_event};
  ASSERT_EQ(bs->SignalEvent(make(outer)), EFI_SUCCESS);
  // TPL_NOTIFY is above the running TPL_CALLBACK, so "high" runs inside the SignalEvent call,
  // between the two entries of "outer".
  EXPECT_EQ(runs, (std::vector<Ran>{{"outer", TPL_CALLBACK},
                                    {"high", TPL_NOTIFY},
                                    {"outer after signal", TPL_CALLBACK}}));
}

TEST_F(EventsTest, RaisedTplHoldsNotificationsUntilRestoredAndRunsEachOnce) {
  Probe a{"a"}, b{"b"};
  EFI_EVENT ea = make(a), eb = make(b, TPL_NOTIFY);
  // RaiseTPL returns the previous level, which is the one to restore later.
  EXPECT_EQ(bs->RaiseTPL(TPL_NOTIFY), TPL_APPLICATION);
  bs->SignalEvent(ea);
  bs->SignalEvent(ea);  // already pending: one run
  bs->SignalEvent(eb);  // same TPL as the current one: waits as well
  EXPECT_TRUE(runs.empty());
  bs->RestoreTPL(TPL_APPLICATION);
  // The higher TPL goes first, although "b" was signalled last.
  EXPECT_EQ(runs, (std::vector<Ran>{{"b", TPL_NOTIFY}, {"a", TPL_CALLBACK}}));
  EXPECT_EQ(platform.core().tpl(), TPL_APPLICATION);
}

TEST_F(EventsTest, SignallingOneGroupMemberSignalsAllMembersOnly) {
  Probe a1{"a1"}, a2{"a2"}, b1{"b1"}, plain{"plain"};
  EFI_EVENT first = make(a1, TPL_CALLBACK, &kGroupA);
  make(a2, TPL_NOTIFY, &kGroupA);
  make(b1, TPL_CALLBACK, &kGroupB);
  make(plain);
  ASSERT_EQ(bs->SignalEvent(first), EFI_SUCCESS);
  // Signalling "a1" alone brings in "a2", which runs first because of its higher TPL. Neither the
  // other group nor the event without a group runs.
  EXPECT_EQ(runs, (std::vector<Ran>{{"a2", TPL_NOTIFY}, {"a1", TPL_CALLBACK}}));

  runs.clear();
  // Signals by GUID alone, without needing a member's handle.
  platform.signal_event_group(kGroupB);
  EXPECT_EQ(runs, (std::vector<Ran>{{"b1", TPL_CALLBACK}}));
}

TEST_F(EventsTest, ClosedEventNeverRunsAgain) {
  Probe queued{"queued"}, grouped{"grouped"}, registered{"registered"}, self{"self"};
  self.close_self = true;

  // Closed while its notification is pending.
  EFI_EVENT e1 = make(queued);
  // Holds the notification back, so that the event is closed after the signal but before the run.
  bs->RaiseTPL(TPL_NOTIFY);
  bs->SignalEvent(e1);
  EXPECT_EQ(bs->CloseEvent(e1), EFI_SUCCESS);
  bs->RestoreTPL(TPL_APPLICATION);

  // Closed member of a group; closed registration.
  EFI_EVENT e2 = make(grouped, TPL_CALLBACK, &kGroupA);
  EXPECT_EQ(bs->CloseEvent(e2), EFI_SUCCESS);
  platform.signal_event_group(kGroupA);
  EFI_EVENT e3 = make(registered);
  VOID *registration = nullptr;
  ASSERT_EQ(bs->RegisterProtocolNotify(&kTestProtocolGuid, e3, &registration), EFI_SUCCESS);
  EXPECT_EQ(bs->CloseEvent(e3), EFI_SUCCESS);
  platform.install_protocol(kTestProtocolGuid, nullptr);
  // Covers all three events closed so far: the pending one, the group member and the registered
  // one.
  EXPECT_TRUE(runs.empty());

  // Closes itself while it runs: one run, however often signalled.
  EFI_EVENT e4 = make(self, TPL_CALLBACK, &kGroupB);
  // The notification closes its event during this signal, so the next one finds no member left.
  platform.signal_event_group(kGroupB);
  platform.signal_event_group(kGroupB);
  EXPECT_EQ(runs, (std::vector<Ran>{{"self", TPL_CALLBACK}}));
  // The core still keeps a record of a closed event and can tell it from an unknown one.
  EXPECT_TRUE(platform.core().event(e4)->closed);

  // Using a closed event is refused and recorded.
  EXPECT_EQ(bs->SignalEvent(e1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CloseEvent(e1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform.violations().take(violation::event).size(), 2u);
  // Still the single run of "self"; the refused calls started nothing.
  EXPECT_EQ(runs.size(), 1u);
}

TEST_F(EventsTest, UnknownEventIsRefused) {
  // A valid address that the core never handed out as an event.
  int not_an_event = 0;
  EXPECT_EQ(bs->SignalEvent(&not_an_event), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CloseEvent(nullptr), EFI_INVALID_PARAMETER);
  VOID *registration = nullptr;
  EXPECT_EQ(bs->RegisterProtocolNotify(&kTestProtocolGuid, &not_an_event, &registration),
            EFI_INVALID_PARAMETER);
  // One violation per call, the null event included.
  EXPECT_EQ(platform.violations().take(violation::event).size(), 3u);
}

TEST_F(EventsTest, InstallSignalsRegisteredEventsBeforeItReturns) {
  // Only the addresses matter: they tell which installation a callback found.
  static int interface_one, interface_two;
  struct Seen {
    EFI_STATUS status;
    VOID *interface;
  };
  static std::vector<Seen> seen;
  // Static because the local class's callback cannot reach the test's automatic variables. It is
  // filled in by RegisterProtocolNotify before the first installation needs it.
  static VOID *registration;
  // A static list keeps its entries if the test is repeated in one process.
  seen.clear();
  struct Callback {
    static VOID EFIAPI Notify(EFI_EVENT, VOID *) {
      VOID *interface = nullptr;
      // With a registration key, LocateProtocol returns the next instance not yet seen under that
      // key instead of the first in the database.
      EFI_STATUS s =
          Platform::active().boot_services()->LocateProtocol(&kTestProtocolGuid, registration, &interface);
      seen.push_back({s, interface});
    }
  };
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Callback::Notify, nullptr, &event),
            EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kTestProtocolGuid, event, &registration), EFI_SUCCESS);
  EXPECT_TRUE(seen.empty()) << "registering does not signal";

  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&handle, &kTestProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &interface_one),
            EFI_SUCCESS);
  // The callback already ran inside the installation and could find the new interface, so the
  // interface is in the database before the events are signalled.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].status, EFI_SUCCESS);
  EXPECT_EQ(seen[0].interface, &interface_one);

  platform.install_protocol(kTestProtocolGuid, &interface_two);
  ASSERT_EQ(seen.size(), 2u);
  // The first instance was used up by the earlier lookup, so this one returns the second.
  EXPECT_EQ(seen[1].interface, &interface_two);

  // Signalled by hand: nothing new since the last look.
  bs->SignalEvent(event);
  ASSERT_EQ(seen.size(), 3u);
  // The callback runs again, but both instances have been seen, and the interface comes back null.
  EXPECT_EQ(seen[2].status, EFI_NOT_FOUND);
  EXPECT_EQ(seen[2].interface, nullptr);
}

TEST_F(EventsTest, InstallAtRaisedTplDefersTheNotification) {
  Probe probe{"notified"};
  EFI_EVENT event = make(probe);
  VOID *registration = nullptr;
  bs->RegisterProtocolNotify(&kTestProtocolGuid, event, &registration);
  // The event's own TPL is enough to hold it: a notification runs only when its TPL is above the
  // current one.
  bs->RaiseTPL(TPL_CALLBACK);
  platform.install_protocol(kTestProtocolGuid, nullptr);
  EXPECT_TRUE(runs.empty());
  bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(runs, (std::vector<Ran>{{"notified", TPL_CALLBACK}}));
}

TEST_F(EventsTest, CreateEventChecksItsParameters) {
  // One CreateEvent call. The two flags choose between a real pointer and null for the
  // notification function and for the returned event.
  struct Case {
    const char *what;
    UINT32 type;
    EFI_TPL tpl;
    bool with_function;
    bool with_out;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"signal event at TPL_CALLBACK", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, true, EFI_SUCCESS},
      {"signal event at TPL_NOTIFY", EVT_NOTIFY_SIGNAL, TPL_NOTIFY, true, true, EFI_SUCCESS},
      {"plain event ignores TPL and function", 0, 0, false, true, EFI_SUCCESS},
      {"no notification function", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, true,
       EFI_INVALID_PARAMETER},
      {"notification at TPL_APPLICATION", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, true,
       EFI_INVALID_PARAMETER},
      {"notification at TPL_HIGH_LEVEL", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, true,
       EFI_INVALID_PARAMETER},
      {"wait and signal at once", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, true, true,
       EFI_INVALID_PARAMETER},
      {"reserved type bit", 0x00000400, TPL_CALLBACK, true, true, EFI_INVALID_PARAMETER},
      {"null Event", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, false, EFI_INVALID_PARAMETER},
  };
  Probe probe{"p"};
  for (const Case &c : cases) {
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs->CreateEvent(c.type, c.tpl, c.with_function ? Record : nullptr, &probe,
                              c.with_out ? &event : nullptr),
              c.expected)
        << c.what;
    // A refused call leaves the caller's event null. In the null Event row there is nowhere to
    // store one, so it stays null too.
    EXPECT_EQ(event != nullptr, c.expected == EFI_SUCCESS) << c.what;
  }
  EXPECT_EQ(bs->CreateEventEx(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, Record, &probe,
                              &kGroupA, nullptr),
            EFI_INVALID_PARAMETER);
  // Seven calls are refused but only two violations are recorded, which matches the two calls that
  // passed a null Event.
  EXPECT_EQ(platform.violations().take(violation::parameter).size(), 2u);
  // Creating events, with or without success, never runs the notification.
  EXPECT_TRUE(runs.empty());
}

TEST_F(EventsTest, TplRulesBrokenAreRecorded) {
  EXPECT_EQ(bs->RaiseTPL(TPL_NOTIFY), TPL_APPLICATION);
  // TPL_CALLBACK is 8 and the current TPL is 16, so this is recorded. The return value is still
  // the current level.
  EXPECT_EQ(bs->RaiseTPL(TPL_CALLBACK), TPL_NOTIFY);  // lower than the current TPL
  bs->RestoreTPL(TPL_APPLICATION);
  // The line before brought the TPL down to 4, so restoring to 16 would raise it.
  bs->RestoreTPL(TPL_NOTIFY);  // above the current TPL
  bs->RestoreTPL(TPL_APPLICATION);
  bs->RaiseTPL(TPL_HIGH_LEVEL);
  VOID *buffer = nullptr;
  bs->AllocatePool(EfiBootServicesData, 8, &buffer);  // pool above TPL_NOTIFY
  // Back below the pool limit before the buffer is freed, so that FreePool does not add a fourth
  // entry.
  bs->RestoreTPL(TPL_APPLICATION);
  bs->FreePool(buffer);
  const auto taken = platform.violations().take(violation::tpl);
  // Only the three broken rules are recorded; the correct raises and restores between them leave
  // nothing.
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].message, "RaiseTPL to 8 below the current TPL 16");
  EXPECT_EQ(taken[1].message, "RestoreTPL to 16 above the current TPL 4");
  EXPECT_EQ(taken[2].message, "AllocatePool called at TPL 31, above its limit 16");
  EXPECT_EQ(platform.core().tpl(), TPL_APPLICATION);
}

}  // namespace
}  // namespace kora::sim
