// The WCDMA and GSM property records: zero-filled storage in every card.
#include "rfgen/families.h"

namespace rfgen {

void emit_properties(const Design&, Emitter& out) {
  for (std::string_view tech : {"wcdma", "gsm"}) {
    const std::string type = "rfc_" + std::string(tech) + "_properties_type";
    const std::string table = out.exported(std::string(tech) + "_properties");
    out.exports() << "extern " << type << " " << table << ";\n";
    out.source() << type << " " << table << "{};\n";
    out.aliases() << "inline constexpr " << type << "* " << tech << "_properties = &" << table
                  << ";\n";
  }
}

}  // namespace rfgen
