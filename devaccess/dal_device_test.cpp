/*
 * Tests attaching and detaching devices by name, both remotely through a simulated dispatcher and
 * locally through driver tables, along with the remote interface, the remote event and module
 * driver lists. The fixtures build on one another: the base installs the simulated dispatcher and
 * turns on call logging, the next opens the dispatcher and clears the log, and the local one adds
 * device tables and resets shared fake devices. Tests judge the code by its return values, by the
 * formats it logs, by the calls that reach the simulated platform, and by the strings the fake
 * local driver appends to a shared vector.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devaccess/dalsys_test_support.h"
#include "platform/rootdomain/dal_dispatcher.h"
#include "platform/sim/driver.h"
#include "platform/testing/case_name.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using tp::dalsys::testing::format_since;
using tp::dalsys::testing::formats_since;
using tp::dalsys::testing::record_at_index;
using tp::dalsys::testing::write_index;
using tp::sim::kDalDispatcherPath;

// The two messages differ in punctuation, "not found-" against "not found:", so a test can tell
// the record of the local lookup from the one written when the whole attach has failed.
constexpr char kLocalMiss[] = "%s: device not found- pszDevName:%s";
constexpr char kAttachFailed[] = "%s: device not found: pszDevName:%s";

tp::sim::DalDispatcherDriver& dispatcher() {
  return tp::sim::dal_dispatcher_driver();
}

// The dak calls with `method` since the log was last cleared.
std::vector<tp::sim::CallRecord> calls_of(uint32_t method) {
  // The records are copied, so the result stays valid if the log grows or is cleared afterwards.
  std::vector<tp::sim::CallRecord> found;
  for (const tp::sim::CallRecord& call : tp::sim::call_log()) {
    if (call.method == method) found.push_back(call);
  }
  return found;
}

// Calls a slot as a client does, with the handle as the second argument. The other words are 2 to
// 9, all different, so a dropped or swapped word shows up in a comparison.
int call_slot(DalDeviceHandle* handle, uint32_t slot, uintptr_t first = 0) {
  return handle->interface->slots[slot](first, handle, 2, 3, 4, 5, 6, 7, 8, 9);
}

// Does not call DALRemoteInit, so tests on this fixture decide for themselves when the dispatcher
// is opened and whether that open fails.
class DalRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    tp::sim::install_dal_dispatcher();
    tp::sim::enable_call_log(true);
  }

  // A failed attach is recorded but does not stop the test, and the returned handle may then be
  // null. Tests that dereference it therefore assert that it is not null first.
  DalDeviceHandle* attach(const char* name) {
    DalDeviceHandle* handle = nullptr;
    EXPECT_EQ(DAL_StringDeviceAttach(name, &handle), DAL_SUCCESS);
    return handle;
  }
};

class DalRemoteOpen : public DalRemote {
 protected:
  void SetUp() override {
    DalRemote::SetUp();
    // A fatal failure in SetUp keeps gtest from running the test body, which would otherwise work
    // without an open dispatcher.
    ASSERT_EQ(DALRemoteInit(), DAL_SUCCESS);
    // Drops the dispatcher's own open from the log, so that a test counts only the calls it causes
    // itself.
    tp::sim::clear_call_log();
  }
};

// ---------------------------------------------------------------- remote attach

TEST_F(DalRemoteOpen, SystemTimerMissesLocallyThenOpensThroughMethod132) {
  const uint32_t before = write_index();
  DalDeviceHandle* handle = attach("SystemTimer");
  ASSERT_NE(handle, nullptr);
  EXPECT_THAT(formats_since(before), ElementsAre(kLocalMiss)) << "only the local miss is logged";
  // The index was read before the attach, so the first record the attach writes is found at before
  // + 1.
  EXPECT_EQ(record_at_index(before + 1).level, DALSYS_LOG_LEVEL_ERROR);

  const auto attaches = calls_of(DAL_REMOTE_METHOD_ATTACH);
  ASSERT_EQ(attaches.size(), 1u);
  EXPECT_EQ(attaches[0].path, kDalDispatcherPath);
  ASSERT_EQ(attaches[0].words.size(), 2u);
  // The log holds bare words, so the first one is cast back to the name pointer. The string
  // literal is still there to be read after the call.
  EXPECT_STREQ(reinterpret_cast<const char*>(attaches[0].words[0]), "SystemTimer");
  EXPECT_EQ(attaches[0].words[1], 11u) << "the length without the terminator";

  EXPECT_EQ(handle->handle_id, DAL_REMOTE_HANDLE_MAGIC);
  EXPECT_EQ(handle->interface, DALRemote_GetInterface());
  // This pointer refers to a field of the record itself. A record copied to another address would
  // still point into the old one.
  EXPECT_EQ(handle->remote_handle_ptr, &handle->remote_handle);
  EXPECT_EQ(handle->client_context, nullptr);
  EXPECT_EQ(handle->remote_handle, attaches[0].result);
  EXPECT_GT(handle->remote_handle, 0);
  EXPECT_EQ(dispatcher().open_devices(), 1u);

  EXPECT_EQ(DAL_DeviceDetach(handle), DAL_SUCCESS);
}

TEST_F(DalRemoteOpen, DetachClosesTheRemoteDevice) {
  DalDeviceHandle* handle = attach("SystemTimer");
  ASSERT_NE(handle, nullptr);
  // Read before the detach, because the detach frees the record and the handle may not be touched
  // afterwards.
  const int remote = handle->remote_handle;
  EXPECT_EQ(DAL_DeviceDetach(handle), DAL_SUCCESS);
  const auto closes = calls_of(DAK_METHOD_CLOSE);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].handle, remote);
  EXPECT_EQ(dispatcher().open_devices(), 0u);
}

TEST_F(DalRemoteOpen, DetachingNullFails) {
  const uint32_t before = write_index();
  EXPECT_EQ(DAL_DeviceDetach(nullptr), DAL_ERROR);
  EXPECT_STREQ(format_since(before), "%s: hDalDevice is NULL");
}

struct AttachFailureCase {
  const char* name;
  const char* device;
  int injected_132;  // 0: none
  int expected;
};

// One case injects -7 into the attach method and expects it back unaltered; the other asks for a
// name that the simulated dispatcher does not offer and expects the dispatcher's own code.
const AttachFailureCase kAttachFailureCases[] = {
    {"Method132Fails", "SystemTimer", -7, -7},
    {"NameNotOffered", "NoSuchDevice", 0, tp::sim::kDalDispatcherNoDevice},
};

class DalRemoteAttachFailure : public DalRemoteOpen,
                               public ::testing::WithParamInterface<AttachFailureCase> {};

// Under the leak checker of the sanitizer build this also shows that the
// handle record is freed.
TEST_P(DalRemoteAttachFailure, ReturnsTheDispatchersCodeAndKeepsNothing) {
  const AttachFailureCase& c = GetParam();
  if (c.injected_132 != 0) {
    tp::sim::fail_method(kDalDispatcherPath, DAL_REMOTE_METHOD_ATTACH, c.injected_132);
  }
  const uint32_t before = write_index();
  // Starts as a non-null junk value, so the null check below proves that the failed attach wrote
  // the out pointer.
  DalDeviceHandle* handle = reinterpret_cast<DalDeviceHandle*>(uintptr_t{0x10});
  EXPECT_EQ(DAL_StringDeviceAttach(c.device, &handle), c.expected);
  EXPECT_EQ(handle, nullptr);
  // The records follow the path of the attach: the local lookup misses, the dispatcher call fails,
  // and then the attach as a whole is reported as failed.
  EXPECT_THAT(formats_since(before),
              ElementsAre(kLocalMiss, "%s: velo_dak_handle_invoke failed remoteDakRet:0x%x",
                          kAttachFailed));
  EXPECT_EQ(dispatcher().open_devices(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DalRemoteAttachFailure, ::testing::ValuesIn(kAttachFailureCases),
                         tp::testing::CaseName());

TEST_F(DalRemote, FailedDispatcherOpenLeavesEveryAttachFailing) {
  // The injected failure covers a single open: the first DALRemoteInit uses it up, and the later
  // one succeeds.
  tp::sim::fail_open(kDalDispatcherPath, DAK_ERR_NO_DEVICE);
  uint32_t before = write_index();
  EXPECT_EQ(DALRemoteInit(), DAL_ERROR);
  EXPECT_STREQ(format_since(before), "%s: failed - gRemoteDALInitHandle=0x%x");

  before = write_index();
  DalDeviceHandle* handle = reinterpret_cast<DalDeviceHandle*>(uintptr_t{0x10});
  EXPECT_EQ(DAL_StringDeviceAttach("SystemTimer", &handle), DAL_ERROR);
  EXPECT_EQ(handle, nullptr);
  // Without a dispatcher handle the remote attach gives up before it allocates a record or calls
  // the dispatcher, so its own message takes the place of the failed invoke.
  EXPECT_THAT(formats_since(before),
              ElementsAre(kLocalMiss, "%s: remote DAL handle is NULL", kAttachFailed));
  EXPECT_TRUE(calls_of(DAL_REMOTE_METHOD_ATTACH).empty());

  EXPECT_EQ(DALRemoteInit(), DAL_SUCCESS) << "the next call tries again";
  EXPECT_EQ(DALRemoteInit(), DAL_SUCCESS);
  // Three calls to DALRemoteInit make two opens: the one that fails, the retry that succeeds, and
  // none for the third call, which finds a handle above zero.
  EXPECT_EQ(calls_of(DAK_METHOD_OPEN).size(), 2u) << "an open dispatcher is not opened again";
}

// A null name still clears the out pointer, and neither bad argument gets as far as a dispatcher
// call.
TEST_F(DalRemoteOpen, NullNameOrOutIsRefused) {
  DalDeviceHandle* handle = reinterpret_cast<DalDeviceHandle*>(uintptr_t{0x10});
  EXPECT_EQ(DAL_StringDeviceAttach(nullptr, &handle), DAL_ERROR);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(DAL_StringDeviceAttach("SystemTimer", nullptr), DAL_ERROR);
  EXPECT_TRUE(calls_of(DAL_REMOTE_METHOD_ATTACH).empty());
}

// ---------------------------------------------------------------- remote interface

struct SlotCase {
  const char* name;
  uint32_t slot;
  uint32_t method;
};

// The dak method is the slot number plus 128: slot 2, the first one forwarded, gives 130, slot 50
// gives 178 and slot 99 gives 227.
const SlotCase kSlotCases[] = {
    {"Slot2", 2, 130},
    {"Slot3", 3, 131},
    {"Slot50", 50, 178},
    {"Slot99", 99, 227},
};

class DalRemoteSlot : public DalRemoteOpen, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(DalRemoteSlot, ForwardsAsItsDakMethodWithTheCallersWords) {
  DalDeviceHandle* handle = attach("SystemTimer");
  ASSERT_NE(handle, nullptr);
  // The forwarding code has no 42 of its own, so seeing it again proves that the device's answer
  // passed through.
  dispatcher().set_device_result(42);
  EXPECT_EQ(call_slot(handle, GetParam().slot, 0x51), 42) << "the device's result comes back";
  const auto calls = dispatcher().device_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].device, "SystemTimer");
  EXPECT_EQ(calls[0].method, GetParam().method);
  // call_slot passes 0x51, the handle and then 2 to 9, ten arguments in all. Nine arrive, because
  // the handle only selects the remote device.
  EXPECT_EQ(calls[0].words, (std::vector<dak_word>{0x51, 2, 3, 4, 5, 6, 7, 8, 9}))
      << "every word but the handle, unchanged";
  EXPECT_EQ(DAL_DeviceDetach(handle), DAL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Cases, DalRemoteSlot, ::testing::ValuesIn(kSlotCases),
                         tp::testing::CaseName());

TEST_F(DalRemoteOpen, SlotsZeroAndOneAnswerMinusOneWithoutACall) {
  DalDeviceHandle* handle = attach("SystemTimer");
  ASSERT_NE(handle, nullptr);
  // Removes the attach from the log, so the check for an empty log covers just the two slot calls.
  tp::sim::clear_call_log();
  EXPECT_EQ(call_slot(handle, 0), DAL_ERROR);
  EXPECT_EQ(call_slot(handle, 1), DAL_ERROR);
  EXPECT_TRUE(tp::sim::call_log().empty());
  EXPECT_TRUE(dispatcher().device_calls().empty());
  EXPECT_EQ(DAL_DeviceDetach(handle), DAL_SUCCESS);
}

// ---------------------------------------------------------------- remote event

TEST(DalRemoteEvent, IsCreatedOnceAsAPlainEventWithAttribute40) {
  // The event is kept for the life of the process, so this check needs a process in which nothing
  // has created it yet.
  EXPECT_EQ(DALRemote_GetEvent(), nullptr);
  EXPECT_EQ(DALRemote_CreateEvent(), DAL_SUCCESS);
  DALSYSEventHandle event = DALRemote_GetEvent();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(DALRemote_CreateEvent(), DAL_SUCCESS);
  EXPECT_EQ(DALRemote_GetEvent(), event) << "made once";
  const auto& header = static_cast<DALSYSEventObj*>(event)->header;
  // DALRemote_CreateEvent asks for the timeout attribute alone; the owner-on-reset bit is added by
  // DALSYS_EventCreate. The allocated flag is there because no memory was passed in.
  EXPECT_EQ(header.info, DALSYS_OBJ_LAYER_ALLOCATED | DALSYS_OBJ_TYPE_EVENT |
                             DALSYS_EVENT_ATTR_TIMEOUT_EVENT | DALSYS_EVENT_ATTR_OWNER_ON_RESET);
}

// ---------------------------------------------------------------- module driver lists

TEST_F(DalRemote, ModDriverListsTakeTheFirstFreeOf32SlotsAndOpenTheDispatcher) {
  // An empty list is enough, since the test is about the slots that registrations take up.
  // Registering the same list again takes another slot each time.
  const DALSYS_ModDriverList list{0, nullptr};
  DALSYSCMN_SetDeviceTables(nullptr, &list);
  for (uint32_t i = 0; i < DALSYS_MOD_DRIVER_LIST_SLOTS; ++i) {
    const uint32_t before = write_index();
    EXPECT_EQ(DALSYSCMN_RegisterModDriverList(), DAL_SUCCESS);
    EXPECT_EQ(format_since(before), nullptr) << "registration " << i;
  }
  // With the slots used up, one more registration logs a failure yet still returns success,
  // because its result follows the dispatcher and not the list.
  const uint32_t before = write_index();
  EXPECT_EQ(DALSYSCMN_RegisterModDriverList(), DAL_SUCCESS) << "the dispatcher is still open";
  EXPECT_STREQ(format_since(before), "%s: Failed- pModDriverList:0x%x");
  // The fixture did not open the dispatcher, so the one open in the log was made by a
  // registration, and the others reused that handle.
  EXPECT_EQ(calls_of(DAK_METHOD_OPEN).size(), 1u);
}

// ---------------------------------------------------------------- local devices

// djb2, written out here as the oracle for the table rows.
constexpr uint32_t djb2(const char* s) {
  // The cast to unsigned char keeps bytes above 127 from being added as negative numbers where
  // char is signed. Overflow wraps modulo 2 to the power of 32, as unsigned arithmetic defines.
  uint32_t h = 5381;
  while (*s != '\0') h = h * 33 + static_cast<unsigned char>(*s++);
  return h;
}
// Both names have two characters, so the seed contributes the same amount to each. The rest is 69
// * 33 + 122 = 2399 for "Ez" and 70 * 33 + 89 = 2399 for "FY".
static_assert(djb2("Ez") == djb2("FY"), "the collision the tables below rely on");

// A local device and the calls its driver saw.
struct LocalDevice {
  DalDeviceHandle handle;  // first: slots find the device from the handle
  DalClientContext clients;
  const char* name;
  int init_result;
};

// Holds the driver's calls in the order they were made. It outlives a single test, so the fixture
// clears it.
std::vector<std::string> g_driver_calls;
LocalDevice g_devices[] = {
    {{0, nullptr, nullptr, nullptr, 0}, {0}, "Ez", DAL_SUCCESS},
    {{0, nullptr, nullptr, nullptr, 0}, {0}, "FY", DAL_SUCCESS},
};

// Valid only for a handle that sits inside a LocalDevice. A remote handle record has no such
// object around it, and the cast would read past its end.
LocalDevice& device_of(DalDeviceHandle* handle) {
  return *reinterpret_cast<LocalDevice*>(handle);
}

// Lowers the client count that local_attach raises. The init and deinit slots leave the count
// alone.
int slot_detach(uintptr_t, DalDeviceHandle* h, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  g_driver_calls.push_back(std::string("detach ") + device_of(h).name);
  --device_of(h).clients.client_count;
  return DAL_SUCCESS;
}
int slot_init(uintptr_t, DalDeviceHandle* h, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
              uintptr_t, uintptr_t, uintptr_t) {
  g_driver_calls.push_back(std::string("init ") + device_of(h).name);
  return device_of(h).init_result;
}
int slot_deinit(uintptr_t, DalDeviceHandle* h, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  g_driver_calls.push_back(std::string("deinit ") + device_of(h).name);
  return DAL_SUCCESS;
}

// Slots 0, 1 and 2 are detach, init and deinit. Further slots are null, so tests must not call
// them on a local device.
const DalInterface kLocalInterface = {{slot_detach, slot_init, slot_deinit}};

// Logs before it searches, so even an unknown name leaves a trace. Clients of one name share one
// device, which is why a second attach returns the same handle and only raises the count.
int local_attach(const char* name, uint32_t device_id, DalDeviceHandle** out) {
  g_driver_calls.push_back(std::string("attach ") + name + " " + std::to_string(device_id));
  for (LocalDevice& d : g_devices) {
    if (std::strcmp(d.name, name) != 0) continue;
    ++d.clients.client_count;
    *out = &d.handle;
    return DAL_SUCCESS;
  }
  return -5;
}

const DALREG_DriverInfo kLocalDriver{local_attach};
// A collision list holds the indexes of other rows with the same hash: row 0 lists row 1, and row
// 1 lists row 0.
const uint32_t kEzCollisions[] = {1};
const uint32_t kFyCollisions[] = {0};
const DALProps_StringDevice kCollidingRows[] = {
    {"Ez", djb2("Ez"), 0, &kLocalDriver, 1, kEzCollisions},
    {"FY", djb2("FY"), 0, &kLocalDriver, 1, kFyCollisions},
};
const DALProps_StringDeviceTable kCollidingTable{2, kCollidingRows};
// "Ez" alone, without collisions: "FY" shares its hash but is not in the table.
const DALProps_StringDevice kEzOnlyRows[] = {
    {"Ez", djb2("Ez"), 0, &kLocalDriver, 0, nullptr},
};
const DALProps_StringDeviceTable kEzOnlyTable{1, kEzOnlyRows};

// The dispatcher stays open beneath the local tables, so a name they do not contain goes on to a
// remote attach.
class DalLocal : public DalRemoteOpen {
 protected:
  void SetUp() override {
    DalRemoteOpen::SetUp();
    DALSYSCMN_SetDeviceTables(&kCollidingTable, nullptr);
    for (LocalDevice& d : g_devices) {
      // The devices are globals that tests modify. Without this reset, an id, a count or a failing
      // init result would carry over into the next test.
      d.handle = {0x1, &kLocalInterface, nullptr, &d.clients, 0};
      d.clients.client_count = 0;
      d.init_result = DAL_SUCCESS;
    }
    g_driver_calls.clear();
  }
};

TEST_F(DalLocal, FirstClientIsInitialisedAndTheLastDeinitialised) {
  DalDeviceHandle* first = attach("FY");  // found through the collision list
  DalDeviceHandle* second = attach("FY");
  EXPECT_EQ(first, &g_devices[1].handle);
  EXPECT_EQ(second, first);
  EXPECT_EQ(DAL_DeviceDetach(second), DAL_SUCCESS);
  EXPECT_EQ(DAL_DeviceDetach(first), DAL_SUCCESS);
  // The client count runs 1, 2, 1, 0. Init follows the attach that makes it 1, and deinit comes
  // before the detach that takes it from 1 to 0, so the last client is still counted while the
  // device shuts down.
  EXPECT_THAT(g_driver_calls, ElementsAre("attach FY 0", "init FY", "attach FY 0", "detach FY",
                                          "deinit FY", "detach FY"));
  EXPECT_TRUE(calls_of(DAL_REMOTE_METHOD_ATTACH).empty()) << "no remote attach for a local device";
}

TEST_F(DalLocal, FailedInitDetachesAndReturnsItsError) {
  g_devices[0].init_result = -9;
  DalDeviceHandle* handle = reinterpret_cast<DalDeviceHandle*>(uintptr_t{0x10});
  EXPECT_EQ(DAL_StringDeviceAttach("Ez", &handle), -9);
  EXPECT_EQ(handle, nullptr);
  // The driver counted a client before init failed, so the detach is needed to take it back. No
  // deinit follows, because init did not succeed.
  EXPECT_THAT(g_driver_calls, ElementsAre("attach Ez 0", "init Ez", "detach Ez"));
}

TEST_F(DalLocal, HandleWithoutInitIsNeitherInitialisedNorDetached) {
  // With this id the detach reports success without reaching the driver, so the count is left at 1
  // until the next SetUp.
  g_devices[0].handle.handle_id = DAL_LOCAL_HANDLE_NO_INIT;
  DalDeviceHandle* handle = attach("Ez");
  EXPECT_EQ(DAL_DeviceDetach(handle), DAL_SUCCESS);
  EXPECT_THAT(g_driver_calls, ElementsAre("attach Ez 0"));
}

// A local id that shares bits with the remote magic (0x20 does) is still a
// local handle: it must be detached by its driver, not closed as dak handle 0
// and freed.
TEST_F(DalLocal, OnlyTheExactMagicMakesAHandleRemote) {
  g_devices[0].handle.handle_id = 0x20;
  // Guards the premise of the test: if the two ids shared no bits, a bitwise check for the magic
  // would pass as well and the case would prove nothing.
  ASSERT_NE(g_devices[0].handle.handle_id & DAL_REMOTE_HANDLE_MAGIC, 0u);
  DalDeviceHandle* handle = attach("Ez");
  EXPECT_EQ(DAL_DeviceDetach(handle), DAL_SUCCESS);
  EXPECT_THAT(g_driver_calls, ElementsAre("attach Ez 0", "init Ez", "deinit Ez", "detach Ez"));
  EXPECT_TRUE(calls_of(DAK_METHOD_CLOSE).empty());
}

// "FY" has the hash of the table's only row: without comparing names it would
// attach the "Ez" driver.
TEST_F(DalLocal, SameHashAloneDoesNotMatchALocalRow) {
  DALSYSCMN_SetDeviceTables(&kEzOnlyTable, nullptr);
  // Lets the attach succeed remotely once the local row has been rejected by its name.
  dispatcher().offer_device("FY");
  DalDeviceHandle* handle = attach("FY");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->handle_id, DAL_REMOTE_HANDLE_MAGIC) << "attached remotely, not as Ez";
  EXPECT_TRUE(g_driver_calls.empty());
  EXPECT_EQ(DAL_DeviceDetach(handle), DAL_SUCCESS);
}

TEST_F(DalLocal, FindStringDeviceRefusesMissingArguments) {
  const DALProps_StringDevice* row = nullptr;
  // The row pointer is valid while the count is zero, so the count alone has to make the lookup
  // fail.
  const DALProps_StringDeviceTable empty{0, kCollidingRows};
  EXPECT_EQ(DALSYSCMN_FindStringDevice("Ez", &row, &kCollidingTable), DAL_SUCCESS);
  EXPECT_EQ(row, &kCollidingRows[0]);
  EXPECT_EQ(DALSYSCMN_FindStringDevice(nullptr, &row, &kCollidingTable), DAL_ERROR);
  EXPECT_EQ(DALSYSCMN_FindStringDevice("Ez", nullptr, &kCollidingTable), DAL_ERROR);
  EXPECT_EQ(DALSYSCMN_FindStringDevice("Ez", &row, nullptr), DAL_ERROR);
  EXPECT_EQ(DALSYSCMN_FindStringDevice("Ez", &row, &empty), DAL_ERROR);
  // "Zz" differs from the rows in its hash too: 90 * 33 + 122 = 3092, against 2399 for both rows.
  EXPECT_EQ(DALSYSCMN_FindStringDevice("Zz", &row, &kCollidingTable), DAL_ERROR);
}

}  // namespace
