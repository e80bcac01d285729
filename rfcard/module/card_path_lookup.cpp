// Path-number lookup over the generated path tables.
#include "module/card_template.h"
#include "module/card_trace.h"

// Binary search over rows sorted by strictly ascending path number.  The
// bounds are 16-bit like the row count; the midpoint is taken from their sum
// in full int width, so tables of up to 65535 rows cannot wrap it, and
// |high| never drops below row 0: a key below the first row is refused
// before the search, and the first row matches any key that reaches it.
extern "C" uint16_t rfc_common_get_path_idx(const rfc_path_table_info_type* table, uint16_t path) {
  if (table == nullptr) {
    card_trace::write(card_trace::kNullPathTable);
    return kRfcPathIndexNone;
  }
  if (table->rows == nullptr || table->count == 0) {
    card_trace::write(card_trace::kEmptyPathTable);
    return kRfcPathIndexNone;
  }
  const rfc_path_row_type* rows = table->rows;
  if (path < rows[0].path || path > rows[table->count - 1].path) return kRfcPathIndexNone;

  uint16_t low = 0;
  uint16_t high = static_cast<uint16_t>(table->count - 1);
  while (low <= high) {
    if (low == high) return rows[low].path == path ? low : kRfcPathIndexNone;
    const auto middle = static_cast<uint16_t>((low + high) / 2);
    if (rows[middle].path == path) return middle;
    if (rows[middle].path < path) {
      low = static_cast<uint16_t>(middle + 1);
    } else {
      high = static_cast<uint16_t>(middle - 1);
    }
  }
  return kRfcPathIndexNone;
}
