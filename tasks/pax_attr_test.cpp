// Task attributes: setters, validation reasons and the stack alignment that
// pax_def_task writes back.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <string>

#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"
#include "tasks/pax_record.h"
#include "tasks/tasks.h"

namespace {

void noop_entry(void*) {}

// The defaults plus an entry are enough to pass validation: the all-ones affinity shares a bit
// with every non-zero hardware mask, and the default name is not empty.
pax_task_attr_type valid_attributes() {
  pax_task_attr_type attr;
  pax_task_attr_init(&attr);
  pax_task_attr_set_entry(&attr, noop_entry, nullptr);
  return attr;
}

TEST(PaxTaskAttr, InitGivesTheDefaults) {
  pax_task_attr_type attr;
  // Junk in every byte first, so a field that pax_task_attr_init failed to set would not pass by
  // happening to be zero.
  std::memset(&attr, 0xA5, sizeof attr);
  ASSERT_EQ(pax_task_attr_init(&attr), PAX_SUCCESS);
  EXPECT_STREQ(attr.name, "PAX_DEFLT");
  EXPECT_EQ(attr.affinity, ~0u);
  EXPECT_EQ(attr.flags, 3);
  EXPECT_EQ(attr.start_option, 0);
  EXPECT_EQ(attr.posix_option0, 0);
  EXPECT_EQ(attr.entry, nullptr);
  EXPECT_EQ(attr.stack_addr, nullptr);
  EXPECT_EQ(attr.priority, 0u);
}

// One setter call and its result code. The lambdas in the table capture nothing, so they convert
// to the plain function pointer in apply.
struct SetterCase {
  const char* name;
  int (*apply)(pax_task_attr_type*);
  int expected;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// struct it prints.
void PrintTo(const SetterCase& c, std::ostream* os) { *os << c.name; }

// The codes are written as numbers, so a changed constant in the header fails here: -5 is
// PAX_ERR_REFUSED. name_empty and suspended_2 expect success, because the setters store values
// that only validation refuses.
const SetterCase kSetterCases[] = {
    {"prio_255", [](pax_task_attr_type* a) { return pax_task_attr_set_prio(a, 255); }, 0},
    {"prio_256", [](pax_task_attr_type* a) { return pax_task_attr_set_prio(a, 256); }, -5},
    {"entry_null",
     [](pax_task_attr_type* a) { return pax_task_attr_set_entry(a, nullptr, nullptr); }, -5},
    {"entry", [](pax_task_attr_type* a) { return pax_task_attr_set_entry(a, noop_entry, a); }, 0},
    {"name_null", [](pax_task_attr_type* a) { return pax_task_attr_set_name(a, nullptr); }, -5},
    {"name_empty", [](pax_task_attr_type* a) { return pax_task_attr_set_name(a, ""); }, 0},
    {"suspended_1", [](pax_task_attr_type* a) { return pax_task_attr_set_suspended(a, 1); }, -5},
    {"suspended_2", [](pax_task_attr_type* a) { return pax_task_attr_set_suspended(a, 2); }, 0},
    {"affinity_0", [](pax_task_attr_type* a) { return pax_task_attr_set_affinity(a, 0); }, 0},
    {"affinity_hw", [](pax_task_attr_type* a) { return pax_task_attr_set_affinity(a, 0x9); }, 0},
    {"affinity_off_hw",
     [](pax_task_attr_type* a) { return pax_task_attr_set_affinity(a, 0xF0); }, -5},
    {"stack_addr_null",
     [](pax_task_attr_type* a) { return pax_task_attr_set_stack_addr(a, nullptr); }, 0},
    {"stack_size_0", [](pax_task_attr_type* a) { return pax_task_attr_set_stack_size(a, 0); }, 0},
};

class PaxTaskAttrSetter : public ::testing::TestWithParam<SetterCase> {
 protected:
  // The affinity rows depend on this count. Four threads make the mask 0xF, so 0x9 shares bits
  // with it and 0xF0 shares none.
  void SetUp() override { tp::sim::set_hw_thread_count(4); }
};

TEST_P(PaxTaskAttrSetter, ReturnsItsCodeAndARefusalChangesNothing) {
  pax_task_attr_type attr = valid_attributes();
  const pax_task_attr_type before = attr;
  EXPECT_EQ(GetParam().apply(&attr), GetParam().expected);
  if (GetParam().expected != PAX_SUCCESS) {
    // Comparing the whole structure also catches a refusing setter that changed some other field
    // than its own.
    EXPECT_EQ(std::memcmp(&attr, &before, sizeof attr), 0) << "a refused value must not be stored";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PaxTaskAttrSetter, ::testing::ValuesIn(kSetterCases),
                         tp::testing::CaseName());

// The last two checks cover validate, which needs both pointers: either one being null gives -2,
// even when the attributes themselves are valid.
TEST(PaxTaskAttr, EverySetterRefusesNullAttributes) {
  EXPECT_EQ(pax_task_attr_init(nullptr), -2);
  EXPECT_EQ(pax_task_attr_set_stack_addr(nullptr, nullptr), -2);
  EXPECT_EQ(pax_task_attr_set_stack_size(nullptr, 1), -2);
  EXPECT_EQ(pax_task_attr_set_prio(nullptr, 1), -2);
  EXPECT_EQ(pax_task_attr_set_entry(nullptr, noop_entry, nullptr), -2);
  EXPECT_EQ(pax_task_attr_set_name(nullptr, "x"), -2);
  EXPECT_EQ(pax_task_attr_set_suspended(nullptr, 0), -2);
  EXPECT_EQ(pax_task_attr_set_affinity(nullptr, 1), -2);
  uint32_t reason = 0;
  EXPECT_EQ(pax_task_attr_validate(nullptr, &reason), -2);
  pax_task_attr_type attr = valid_attributes();
  EXPECT_EQ(pax_task_attr_validate(&attr, nullptr), -2);
}

TEST(PaxTaskAttr, NameKeepsSixteenCharactersTerminated) {
  pax_task_attr_type attr = valid_attributes();
  ASSERT_EQ(pax_task_attr_set_name(&attr, "abcdefghijklmnopqrstuvwxyz"), PAX_SUCCESS);
  // Of the 26 letters, a to p fill indexes 0 to 15 and the terminator takes index 16.
  EXPECT_STREQ(attr.name, "abcdefghijklmnop");
}

// spoil breaks one field of valid attributes and reason is what validation must then report. It
// writes the field directly, since the setters would refuse values such as priority 256 or a null
// entry.
struct ValidateCase {
  const char* name;
  void (*spoil)(pax_task_attr_type*);
  uint32_t reason;
};
void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.name; }

TEST(PaxTaskAttr, ValidAttributesPassWithReasonZero) {
  pax_task_attr_type attr = valid_attributes();
  // 99 is not a pax_attr_reason value, so the 0 expected below proves that validate writes *reason
  // on success too.
  uint32_t reason = 99;
  EXPECT_EQ(pax_task_attr_validate(&attr, &reason), PAX_SUCCESS);
  EXPECT_EQ(reason, 0u);
}

// Each row leaves the other fields valid, so the expected reason does not depend on the order of
// the checks. With the four threads set by the fixture, 0x100 misses the mask 0xF.
const ValidateCase kValidateCases[] = {
    {"priority_256", [](pax_task_attr_type* a) { a->priority = 256; }, PAX_ATTR_BAD_PRIORITY},
    {"no_entry", [](pax_task_attr_type* a) { a->entry = nullptr; }, PAX_ATTR_NO_ENTRY},
    {"affinity_off_hw", [](pax_task_attr_type* a) { a->affinity = 0x100; }, PAX_ATTR_BAD_AFFINITY},
    {"empty_name", [](pax_task_attr_type* a) { a->name[0] = '\0'; }, PAX_ATTR_EMPTY_NAME},
    {"start_option", [](pax_task_attr_type* a) { a->start_option = 2; },
     PAX_ATTR_BAD_START_OPTION},
};

class PaxTaskAttrValidate : public ::testing::TestWithParam<ValidateCase> {
 protected:
  void SetUp() override { tp::sim::set_hw_thread_count(4); }
};

TEST_P(PaxTaskAttrValidate, GivesTheReason) {
  pax_task_attr_type attr = valid_attributes();
  GetParam().spoil(&attr);
  uint32_t reason = 99;
  EXPECT_EQ(pax_task_attr_validate(&attr, &reason), PAX_ERR_REFUSED);
  EXPECT_EQ(reason, GetParam().reason);
}

// Runs the same table through pax_def_task, which reports PAX_ERR_INVALID where validate itself
// reports PAX_ERR_REFUSED.
TEST_P(PaxTaskAttrValidate, InvalidAttributesCreateNoTask) {
  pax_task_attr_type attr = valid_attributes();
  GetParam().spoil(&attr);
  pax_tcb_type tcb{};
  // Compared with the later count instead of with zero, so tasks that are already on the list do
  // not disturb the test.
  const uint32_t tasks_before = tp::pax::task_list_count();
  EXPECT_EQ(pax_def_task(&tcb, &attr), PAX_ERR_INVALID);
  EXPECT_EQ(tcb.p, nullptr);
  EXPECT_EQ(tp::pax::task_list_count(), tasks_before);
}

INSTANTIATE_TEST_SUITE_P(Table, PaxTaskAttrValidate, ::testing::ValuesIn(kValidateCases),
                         tp::testing::CaseName());

// A stack area as the caller gives it and the area expected back after alignment.
struct StackCase {
  uintptr_t address;
  uint32_t size;
  uintptr_t aligned_address;
  uint32_t aligned_size;
};
void PrintTo(const StackCase& c, std::ostream* os) {
  *os << std::hex << c.address << "+" << c.size;
}

class PaxStackAlignment : public ::testing::TestWithParam<StackCase> {};

// The aligned area is what the task is given and what the caller reads back.
TEST_P(PaxStackAlignment, IsWrittenBackIntoTheAttributes) {
  const StackCase& c = GetParam();
  pax_task_attr_type attr = valid_attributes();
  pax_task_attr_set_stack_addr(&attr, reinterpret_cast<void*>(c.address));
  pax_task_attr_set_stack_size(&attr, c.size);
  pax_tcb_type tcb{};
  ASSERT_EQ(pax_def_task(&tcb, &attr), PAX_SUCCESS);
  // Called from another thread than the task's, this waits for the task to end. noop_entry returns
  // at once, so the wait is short, and it must come before tcb and attr leave scope.
  pax_kill_task(&tcb);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(attr.stack_addr), c.aligned_address);
  EXPECT_EQ(attr.stack_size, c.aligned_size);
  EXPECT_EQ(attr.tcb, &tcb);
}

// The start rounds up, the size loses the step and then rounds down, both to 8 bytes. In the first
// row 0x1003 becomes 0x1008, a step of 5, and 0x1000 - 5 = 0xFFB becomes 0xFF8. An aligned start
// leaves only the size to round: 0x1007 gives 0x1000. The null row shows that a missing address
// stays null while its size is still rounded.
INSTANTIATE_TEST_SUITE_P(Table, PaxStackAlignment,
                         ::testing::Values(StackCase{0x1003, 0x1000, 0x1008, 0xFF8},
                                           StackCase{0x1000, 0x1000, 0x1000, 0x1000},
                                           StackCase{0x1000, 0x1007, 0x1000, 0x1000},
                                           StackCase{0, 0x1003, 0, 0x1000}),
                         tp::testing::CaseName());

}  // namespace
