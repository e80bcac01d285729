/*
 * Loads a whole ELF file into memory and collects its needed libraries and dynamic symbols from
 * the section headers. The entry point checks the header first, then hands each dynamic or
 * dynamic-symbol section to its reader along with the string table it links to. Table reads go
 * through one bounds-checked accessor, so a truncated table ends the read with false.
 */
#include "rfcard/module_exports.h"

#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

std::vector<char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// |count| records of T at |offset|, or null when they do not fit the image.
template <typename T>
const T* at(const std::vector<char>& image, size_t offset, size_t count = 1) {
  // Testing the offset first keeps the subtraction from wrapping, and dividing avoids an
  // overflowing product. With 100 bytes, offset 64 and 24-byte records, 36 / 24 allows one record,
  // so a count of 2 gives null.
  if (offset > image.size() || count > (image.size() - offset) / sizeof(T)) return nullptr;
  return reinterpret_cast<const T*>(image.data() + offset);
}

std::string string_at(const std::vector<char>& image, const ElfW(Shdr) & strings, size_t offset) {
  if (offset >= strings.sh_size || strings.sh_offset + strings.sh_size > image.size())
    return "<bad string>";
  const char* start = image.data() + strings.sh_offset + offset;
  // The length is capped at the end of the string table, so a name without a terminator cannot run
  // past it.
  return std::string(start, strnlen(start, strings.sh_size - offset));
}

bool read_needed(const std::vector<char>& image, const ElfW(Shdr) & section,
                 const ElfW(Shdr) & strings, ModuleExports* exports) {
  const size_t count = section.sh_size / sizeof(ElfW(Dyn));
  const auto* entries = at<ElfW(Dyn)>(image, section.sh_offset, count);
  if (entries == nullptr) return false;
  for (size_t k = 0; k < count; ++k) {
    if (entries[k].d_tag == DT_NEEDED)
      exports->needed.push_back(string_at(image, strings, entries[k].d_un.d_val));
  }
  return true;
}

bool read_symbols(const std::vector<char>& image, const ElfW(Shdr) & section,
                  const ElfW(Shdr) & strings, ModuleExports* exports) {
  const size_t count = section.sh_size / sizeof(ElfW(Sym));
  const auto* symbols = at<ElfW(Sym)>(image, section.sh_offset, count);
  if (symbols == nullptr) return false;
  // Entry 0 of an ELF symbol table is a reserved undefined entry and would otherwise be listed as
  // an import.
  for (size_t k = 1; k < count; ++k) {
    const std::string name = string_at(image, strings, symbols[k].st_name);
    if (symbols[k].st_shndx == SHN_UNDEF) {
      exports->undefined.push_back(name);
      continue;
    }
    // The two tests are independent: a unique data object is entered both here and in the object
    // map.
    if (ELF64_ST_BIND(symbols[k].st_info) == STB_GNU_UNIQUE) exports->unique.push_back(name);
    if (ELF64_ST_TYPE(symbols[k].st_info) == STT_OBJECT)
      exports->objects[name] = symbols[k].st_size;
  }
  return true;
}

}  // namespace

// Results are added to |exports| without clearing it, and a false return can leave entries from
// sections already read.
bool read_module_exports(const std::string& path, ModuleExports* exports) {
  const std::vector<char> image = read_file(path);
  const auto* header = at<ElfW(Ehdr)>(image, 0);
  if (header == nullptr || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0) return false;
  // Only a module of this build's width is read (the records below are native).
  if (header->e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32)) return false;
  const auto* sections = at<ElfW(Shdr)>(image, header->e_shoff, header->e_shnum);
  if (sections == nullptr) return false;
  for (size_t i = 0; i < header->e_shnum; ++i) {
    const ElfW(Shdr)& section = sections[i];
    // The link is used as an index below, so a section whose link is out of range is passed over
    // rather than failing the read.
    if (section.sh_link >= header->e_shnum) continue;
    const ElfW(Shdr)& strings = sections[section.sh_link];
    if (section.sh_type == SHT_DYNAMIC && !read_needed(image, section, strings, exports))
      return false;
    if (section.sh_type == SHT_DYNSYM && !read_symbols(image, section, strings, exports))
      return false;
  }
  return true;
}
