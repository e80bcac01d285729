// The RF host stand-in: every name a card module imports, with state that
// rfhost and the tests observe and steer through rfhost_sim.
#include "rfcard/host/rfc_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rfcard/host/rfc_host_sim.h"

namespace {

// Simulates the host that card modules link against, keeping nearly all its mutable state in one
// HostState reached through state(). The C entry points and the RF allocator record there what a
// module does, and the rfhost_sim functions at the end set the answers and read the records back.
// The card base classes hold no tables: their virtual operations give the empty answers a card
// falls back on when it overrides nothing. Trace handles and the initialisation flag are plain
// globals because modules import them by name, so reset() restores them separately.
constexpr uint32_t kDefaultThreadId = 0x2a;

// The byte-3 values carry a high nibble on purpose: only the low 4 bits may
// reach the trace flags.
rf_msg_handle_type g_init_handle_record = {{0, 0, 0, 0xA5}, 0x1A17C0DE};
// Worked example: byte 3 is 0x3C, its low nibble 0xC shifted left by 8 gives 0xC00, and with 0x14
// the trace flags are 0xC14. The initialisation record's 0xA5 gives 0x514 the same way, so both
// flags and word show which handle a module picked.
rf_msg_handle_type g_run_handle_record = {{0, 0, 0, 0x3C}, 0x2B0FFEE5};

// The member initialisers are the start-up state; reset() relies on them, so a new field needs its
// default here.
struct HostState {
  uint32_t chip_family = kRfcChipFamilyCorvo;
  size_t chip_family_reads = 0;
  uint32_t thread_id = kDefaultThreadId;
  // SIZE_MAX means no limit and is never counted down; any other value is the number of
  // allocations that may still succeed.
  size_t allocations_left = SIZE_MAX;
  rfhost_sim::AllocatorStats allocator{};
  std::vector<rfhost_sim::TraceRecord> traces;
  std::vector<const dm_module_descriptor_type*> registrations;
  int register_result = 0;
};

// The function-local static is built on first use, so a call made during another file's static
// initialisation still finds a constructed state.
HostState& state() {
  static HostState host;
  return host;
}

}  // namespace

// ---- Module manager, chip, thread, trace --------------------------------------

extern "C" {

uint8_t rf_initialization_api_status = 0;
// Modules reach the records through these pointers, so pointing them elsewhere changes the handle
// without touching the records.
rf_msg_handle_type* rfdevice_rfc_init_message_handle = &g_init_handle_record;
rf_msg_handle_type* rfdevice_rfc_message_handle = &g_run_handle_record;

// These tables are writable and shared by address: a change is seen by every holder, and reset()
// does not undo it.
rfc_timing_info_type rfc_zel_timing_info_corvo = {1200, 800};
rfc_timing_info_type rfc_zel_timing_info_vantoro = {1100, 650};
rfc_nr5g_timing_info_type rfc_zel_nr5g_timing_info_corvo = {900, 700, 300};
rfc_nr5g_timing_info_type rfc_zel_nr5g_timing_info_vantoro = {850, 600, 250};

// A const at namespace scope would normally be local to this file; the extern declaration in the
// header gives it the external linkage that modules need.
const rf_endc_band_combo_antenna_type rf_endc_band_combo_antenna_table = {4,
                                                                          {0, 1, 2, 3, 0, 0, 0, 0}};

// The descriptor is recorded whatever result is set, and repeats are appended again. Only the
// pointer is kept, so the descriptor must stay loaded for as long as the list is used.
int dmm_register_dm(int /*kind*/, const dm_module_descriptor_type* descriptor) {
  state().registrations.push_back(descriptor);
  return state().register_result;
}

// Counts every call, so the number of reads shows whether a caller asks again or keeps the first
// answer.
uint32_t ChipInfo_GetChipFamily(void) {
  ++state().chip_family_reads;
  return state().chip_family;
}

uint32_t velo_thread_get_id(void) {
  return state().thread_id;
}

// Stores 0 as the argument and false in the last field, which tells this call from a three-word
// one whose argument happens to be 0. The format text is not copied, so it must outlive the
// record.
void mtrace_type1_var_wb_ind_lowmem_2(const char* format, uint32_t thread_id, uint32_t flags,
                                      uint32_t handle_word) {
  state().traces.push_back({format, thread_id, 0, flags, handle_word, false});
}

void mtrace_type1_var_wb_ind_lowmem_3(const char* format, uint32_t thread_id, uint32_t argument,
                                      uint32_t flags, uint32_t handle_word) {
  state().traces.push_back({format, thread_id, argument, flags, handle_word, true});
}

// With an 8-byte destination and a 16-byte source, 8 bytes are copied and 8 is returned. A zero
// count skips memcpy, which may not be given null pointers even for no bytes. The two regions must
// not overlap.
size_t memscpy(void* dst, size_t dst_size, const void* src, size_t src_size) {
  const size_t n = std::min(dst_size, src_size);
  if (n != 0) std::memcpy(dst, src, n);
  return n;
}

}  // extern "C"

// ---- RF allocator -------------------------------------------------------------------

void* rfa::operator new(size_t size) noexcept {
  // The size is noted before the outcome is known, so last_size also covers a refused request.
  HostState& host = state();
  host.allocator.last_size = size;
  void* object = host.allocations_left == 0 ? nullptr : std::malloc(size);
  if (object == nullptr) {
    ++host.allocator.refusals;
    return nullptr;
  }
  // Only a successful allocation uses up the budget. Once it reaches 0 every later request is
  // refused until the budget is set again or reset() runs.
  if (host.allocations_left != SIZE_MAX) --host.allocations_left;
  ++host.allocator.allocations;
  return object;
}

// Deleting null is not counted, so frees can be compared directly with allocations to find objects
// still alive.
void rfa::operator delete(void* object) noexcept {
  if (object == nullptr) return;
  ++state().allocator.frees;
  std::free(object);
}

// ---- Card base classes: constructors, destructors and the operations the
// card classes leave to the host (all answer 0 or null) ------------------------------

rfc_common_data* rfc_common_data::rfc_common_data_ptr = nullptr;
// Each instance pointer starts null. Neither the base destructors nor reset() clear it, so it
// keeps whatever was last stored.
rfc_lte_data* rfc_lte_data::rfc_lte_data_ptr = nullptr;
rfc_nr5g_data* rfc_nr5g_data::rfc_nr5g_data_ptr = nullptr;
rfc_wcdma_data* rfc_wcdma_data::rfc_wcdma_data_ptr = nullptr;
rfc_gsm_data* rfc_gsm_data::rfc_gsm_data_ptr = nullptr;

rfc_common_data::rfc_common_data() : base_word_(0) {}
// Defining the destructor here, outside the class, also anchors the class's virtual table in this
// file under the usual Itanium C++ ABI.
rfc_common_data::~rfc_common_data() = default;
// The base returns 0 without touching the wrapper. The same holds for the other getters with
// output parameters: the caller's variable keeps its earlier value, so it must be set beforehand
// or used only after checking the result.
int rfc_common_data::get_signals_info(rfc_signal_info_wrapper_type*) {
  return 0;
}
int rfc_common_data::get_gnss_gpio_info(rfcom_band_type_u, const rfc_gnss_gpio_info_type**) {
  return 0;
}
int rfc_common_data::get_coex_gpio_info(sys_band_class_e_type, const rfc_coex_gpio_info_type**) {
  return 0;
}
int rfc_common_data::sdr_rffe_sig_info_table_get(const rfc_sdr_rffe_info_type**, rflm_rfc_enum_t) {
  return 0;
}
int rfc_common_data::sdr_grfc_sig_info_table_get(const rfc_sdr_grfc_info_type**, rflm_rfc_enum_t) {
  return 0;
}
int rfc_common_data::blank_grfc_sig_info_table_get(const rfc_sdr_grfc_info_type**) {
  return 0;
}
const rfc_logical_device_info_type* rfc_common_data::get_logical_device_cfg() {
  return nullptr;
}
const rfc_phy_device_info_type* rfc_common_data::get_phy_device_cfg() {
  return nullptr;
}
const rfc_sig_path_info_type* rfc_common_data::get_sig_path_info_config() {
  return nullptr;
}
const rfc_ant_path_info_type* rfc_common_data::get_ant_path_info_config() {
  return nullptr;
}
const void* rfc_common_data::get_rfcard_data() {
  return nullptr;
}
int rfc_common_data::get_logical_path_config(rfm_devices_configuration_type*) {
  return 0;
}
int rfc_common_data::get_cmn_properties(rfc_cmn_properties_type**) {
  return 0;
}
const void* rfc_common_data::get_alt_path_selection_tbl() {
  return nullptr;
}
const void* rfc_common_data::get_irat_alt_path_selection_tbl() {
  return nullptr;
}
const void* rfc_common_data::get_asd_device_info() {
  return nullptr;
}
int rfc_common_data::get_ant_switch_path_info(rfc_cfg_params_type*,
                                              const rfc_ant_switch_path_info_type**) {
  return 0;
}
const void* rfc_common_data::unique_path_table_get() {
  return nullptr;
}
int rfc_common_data::path_cfg_data_get(rfc_data_request_type*, const rfc_sig_path_ag_data_type**) {
  return 0;
}
int rfc_common_data::fbrx_cfg_data_get(unsigned long, const rfc_fbrx_path_ag_data_type**) {
  return 0;
}
const void* rfc_common_data::rx_il_data_get() {
  return nullptr;
}
int rfc_common_data::rfc_cmw_data_get_rfcard_type() {
  return 0;
}
const void* rfc_common_data::get_aggressor_device_associations() {
  return nullptr;
}
// Neither the list nor the count is written, so a count the caller left uninitialised stays so.
int rfc_common_data::get_phy_asp_list(unsigned short, unsigned short**, unsigned short*) {
  return 0;
}
int rfc_common_data::get_rfc_phy_asp_unique_combination_tbl(
    rfc_phy_asp_unique_combination_tbl_type**) {
  return 0;
}
int rfc_common_data::rfc_get_remapped_device_info(rfc_cal_device_remap_info_type*,
                                                  rfc_cal_device_remap_info_type*) {
  return 0;
}
const rfc_path_table_info_type* rfc_common_data::get_sig_path_table_cfg() {
  return nullptr;
}
const rfc_path_table_info_type* rfc_common_data::get_fbrx_path_table_cfg() {
  return nullptr;
}
const rfc_path_table_info_type* rfc_common_data::get_antenna_path_table_cfg() {
  return nullptr;
}
const rfc_trx_info_list_type* rfc_common_data::get_trx_info_list() {
  return nullptr;
}
const void* rfc_common_data::get_cv2x_init_path_cfg() {
  return nullptr;
}
int rfc_common_data::init_res_alloc_tbl() {
  return 0;
}
// The index is ignored, so null comes back for every value, including ones out of range.
const rfc_ca_pll_sel_info_type* rfc_common_data::get_res_alloc_tbl(unsigned char) {
  return nullptr;
}
const rfc_rrc_ca_table_type* rfc_common_data::get_rrc_ca_table(unsigned char, unsigned char) {
  return nullptr;
}
const rfc_bands_info_table_type* rfc_common_data::get_band_info_rrc_table(unsigned char) {
  return nullptr;
}
const rfc_ibw_dlp_map_idx_table_type* rfc_common_data::get_ibw_dlp_map_idx_tbl(unsigned char) {
  return nullptr;
}
const rfc_rfm_device_tbl_info_type* rfc_common_data::get_rfm_device_tbl() {
  return nullptr;
}
const rfc_rfm_path_info_tbl_type* rfc_common_data::get_rfm_path_info_tbl() {
  return nullptr;
}
// The length is a reference and is left unchanged, like the three pointer outputs.
int rfc_common_data::get_cal_db_info(unsigned int&, const char**, unsigned char*, unsigned char*) {
  return 0;
}
const uint8_t* rfc_common_data::get_tech_brisk_bitmask() {
  return nullptr;
}
const uint8_t* rfc_common_data::get_tech_trx_bitmask() {
  return nullptr;
}
int rfc_common_data::is_fbrx_override_enabled() {
  return 0;
}
const rfc_nr_bands_bitmask_type* rfc_common_data::get_nr_bands_bitmask_in_endc(unsigned char) {
  return nullptr;
}
const rfc_nr_bands_bitmask_type* rfc_common_data::get_nr_bands_bitmask_in_sa(unsigned char) {
  return nullptr;
}
int rfc_common_data::get_ver_info(unsigned char, rfc_ver_type, unsigned int&, const char**) {
  return 0;
}
const rfc_asp_conflict_matrix_type* rfc_common_data::get_asp_conflict_matrix() {
  return nullptr;
}
const rfc_ant_detune_info_type* rfc_common_data::get_ant_detune_info() {
  return nullptr;
}
const rfc_mitigation_list_info_type* rfc_common_data::get_mitigation_list_info() {
  return nullptr;
}
const rfc_tx_hopping_info_type* rfc_common_data::get_sc_tx_hopping_tbl() {
  return nullptr;
}

rfc_lte_data::rfc_lte_data() = default;
rfc_lte_data::~rfc_lte_data() = default;
const void* rfc_lte_data::sig_cfg_data_get(rfc_cfg_params_type*) {
  return nullptr;
}
const void* rfc_lte_data::devices_cfg_data_get(rfc_cfg_params_type*) {
  return nullptr;
}
int rfc_lte_data::timing_cfg_data_get(rfc_cfg_params_type*, rfc_timing_info_type**) {
  return 0;
}
int rfc_lte_data::band_split_cfg_data_get(rfc_cfg_params_type*, const rfc_band_split_info_type**) {
  return 0;
}
const void* rfc_lte_data::ca_scell_log_path_swap_data_get(rfc_cfg_params_type*) {
  return nullptr;
}
const void* rfc_lte_data::get_rfcard_data() {
  return nullptr;
}
const void* rfc_lte_data::get_lte_properties() {
  return nullptr;
}
const void* rfc_lte_data::get_lte_srs_grouping_properties() {
  return nullptr;
}
const void* rfc_lte_data::unique_path_table_get() {
  return nullptr;
}

rfc_nr5g_data::rfc_nr5g_data() = default;
rfc_nr5g_data::~rfc_nr5g_data() = default;
// Here band split comes before timing, while the LTE class has timing first. The header's
// declaration order fixes the slots, so the order of these definitions can change freely but that
// of the declarations cannot.
int rfc_nr5g_data::band_split_cfg_data_get(rfc_cfg_params_type*,
                                           const rfc_sub_band_info_list_type**) {
  return 0;
}
int rfc_nr5g_data::timing_cfg_data_get(rfc_cfg_params_type*, rfc_nr5g_timing_info_type**) {
  return 0;
}

rfc_wcdma_data::rfc_wcdma_data() = default;
rfc_wcdma_data::~rfc_wcdma_data() = default;
const void* rfc_wcdma_data::sig_cfg_data_get(rfc_cfg_params_type*) {
  return nullptr;
}
const void* rfc_wcdma_data::devices_cfg_data_get(rfc_cfg_params_type*) {
  return nullptr;
}
int rfc_wcdma_data::band_split_cfg_data_get(rfc_cfg_params_type*,
                                            const rfc_band_split_info_type**) {
  return 0;
}
int rfc_wcdma_data::get_wcdma_properties(rfc_wcdma_properties_type**) {
  return 0;
}
const void* rfc_wcdma_data::get_rfcard_data() {
  return nullptr;
}
const void* rfc_wcdma_data::unique_path_table_get() {
  return nullptr;
}

rfc_gsm_data::rfc_gsm_data() = default;
rfc_gsm_data::~rfc_gsm_data() = default;
const void* rfc_gsm_data::sig_cfg_data_get(rfc_cfg_params_type*) {
  return nullptr;
}
const void* rfc_gsm_data::devices_cfg_data_get(rfc_cfg_params_type*) {
  return nullptr;
}
int rfc_gsm_data::band_split_cfg_data_get(rfc_cfg_params_type*, const rfc_band_split_info_type**) {
  return 0;
}
int rfc_gsm_data::get_gsm_properties(rfc_gsm_properties_type**) {
  return 0;
}
const void* rfc_gsm_data::get_rfcard_data() {
  return nullptr;
}
const void* rfc_gsm_data::unique_path_table_get() {
  return nullptr;
}

// ---- Controls -------------------------------------------------------------------------

namespace rfhost_sim {

// Assigning a fresh HostState empties the lists and zeroes the counters. An object allocated
// before the reset and deleted after it counts only as a free, so frees may then exceed
// allocations.
void reset() {
  state() = HostState{};
  rf_initialization_api_status = 0;
  rfdevice_rfc_init_message_handle = &g_init_handle_record;
  rfdevice_rfc_message_handle = &g_run_handle_record;
}

void set_chip_family(uint32_t family) {
  state().chip_family = family;
}
size_t chip_family_reads() {
  return state().chip_family_reads;
}
void set_thread_id(uint32_t thread_id) {
  state().thread_id = thread_id;
}
void set_rf_initialization(bool active) {
  rf_initialization_api_status = active ? 1 : 0;
}
// With 2, the next two allocations succeed and the third returns null. 0 refuses at once, and
// SIZE_MAX lifts the limit.
void fail_allocations_after(size_t successes) {
  state().allocations_left = successes;
}
// Returns a copy, so a snapshot taken before an operation can be compared with one taken after it.
AllocatorStats allocator_stats() {
  return state().allocator;
}

// The reference is to the live list: later trace calls show up in it and may move its elements, so
// don't hold a reference to one record across them.
const std::vector<TraceRecord>& traces() {
  return state().traces;
}
void clear_traces() {
  state().traces.clear();
}

std::string format_trace(const TraceRecord& record) {
  // Trace formats carry "%03x" for the thread id and at most one argument.
  char text[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // Both values are passed every time; a format that uses only the thread id ignores the extra
  // one. Id 0x2a prints as "02a", and text beyond 511 characters is cut off.
  std::snprintf(text, sizeof text, record.format, record.thread_id, record.argument);
#pragma GCC diagnostic pop
  return text;
}

const std::vector<const dm_module_descriptor_type*>& registrations() {
  return state().registrations;
}
// Applies to every later registration until changed or reset, and does not stop the descriptor
// from being recorded.
void set_register_result(int result) {
  state().register_result = result;
}

// Returns the built-in record itself, even if the exported handle pointer has been pointed
// elsewhere.
const rf_msg_handle_type& init_handle_record() {
  return g_init_handle_record;
}
const rf_msg_handle_type& run_handle_record() {
  return g_run_handle_record;
}

}  // namespace rfhost_sim
