// Symbol names of code addresses, from the ELF symbol tables of the loaded objects (read after a run,
// never inside a signal handler), else from the dynamic linker's table.
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "profiler-kit/runtime/runtime.h"

namespace kemor::profiler_kit::runtime {
namespace {

struct ElfSymbol {
  uintptr_t start;
  uintptr_t end;
  std::string name;
};

// The function symbols of one loaded object, at their loaded addresses.
struct ObjectSymbols {
  std::string path;
  uintptr_t bias = 0;
  uintptr_t low = 0, high = 0;  // the object's executable segments
  bool loaded = false;
  std::vector<ElfSymbol> symbols;  // sorted by start
};

bool ReadAt(int fd, void* buf, size_t n, off_t off) {
  size_t got = 0;
  while (got < n) {
    ssize_t k = ::pread(fd, static_cast<char*>(buf) + got, n - got, off + static_cast<off_t>(got));
    if (k <= 0) return false;
    got += static_cast<size_t>(k);
  }
  return true;
}

// Reads .symtab (else .dynsym) of an ELF64 file.
void LoadElfSymbols(ObjectSymbols& obj) {
  obj.loaded = true;
  int fd = ::open(obj.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  Elf64_Ehdr eh{};
  if (!ReadAt(fd, &eh, sizeof eh, 0) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_shentsize != sizeof(Elf64_Shdr)) {
    ::close(fd);
    return;
  }
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  if (eh.e_shnum == 0 || !ReadAt(fd, sections.data(), sections.size() * sizeof(Elf64_Shdr), static_cast<off_t>(eh.e_shoff))) {
    ::close(fd);
    return;
  }
  for (uint32_t want : {uint32_t{SHT_SYMTAB}, uint32_t{SHT_DYNSYM}}) {
    for (const auto& sh : sections) {
      if (sh.sh_type != want || sh.sh_link >= sections.size() || sh.sh_entsize != sizeof(Elf64_Sym)) continue;
      const auto& strSec = sections[sh.sh_link];
      std::vector<Elf64_Sym> syms(sh.sh_size / sizeof(Elf64_Sym));
      std::string strs(strSec.sh_size, '\0');
      if (!ReadAt(fd, syms.data(), syms.size() * sizeof(Elf64_Sym), static_cast<off_t>(sh.sh_offset)) ||
          !ReadAt(fd, strs.data(), strs.size(), static_cast<off_t>(strSec.sh_offset))) {
        continue;
      }
      for (const auto& s : syms) {
        if (ELF64_ST_TYPE(s.st_info) != STT_FUNC || s.st_value == 0 || s.st_name >= strs.size()) continue;
        obj.symbols.push_back({obj.bias + s.st_value, obj.bias + s.st_value + std::max<uint64_t>(s.st_size, 1),
                               std::string(strs.c_str() + s.st_name)});
      }
    }
    if (!obj.symbols.empty()) break;
  }
  ::close(fd);
  std::sort(obj.symbols.begin(), obj.symbols.end(), [](const ElfSymbol& a, const ElfSymbol& b) { return a.start < b.start; });
}

std::string Demangle(const std::string& name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? std::string(out.get()) : name;
}

class SymbolTable {
 public:
  std::string Name(uintptr_t pc) {
    std::lock_guard lock(mu_);
    if (auto it = cache_.find(pc); it != cache_.end()) return it->second;
    std::string name = Lookup(pc);
    cache_.emplace(pc, name);
    return name;
  }

 private:
  std::string Lookup(uintptr_t pc) {
    ObjectSymbols* obj = ObjectOf(pc);
    if (obj != nullptr) {
      if (!obj->loaded) LoadElfSymbols(*obj);
      auto it = std::upper_bound(obj->symbols.begin(), obj->symbols.end(), pc,
                                 [](uintptr_t v, const ElfSymbol& s) { return v < s.start; });
      if (it != obj->symbols.begin()) {
        --it;
        if (pc < it->end) return Demangle(it->name);
      }
    }
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(pc), &info) != 0 && info.dli_sname != nullptr) return Demangle(info.dli_sname);
    return fmt::format("0x{:x}", pc);
  }

  ObjectSymbols* ObjectOf(uintptr_t pc) {
    for (auto& o : objects_)
      if (pc >= o.low && pc < o.high) return &o;
    // objects loaded since the last look join the list; those known keep their symbols
    std::vector<ObjectSymbols> now;
    ::dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) -> int {
          auto* list = static_cast<std::vector<ObjectSymbols>*>(data);
          ObjectSymbols o;
          o.path = (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') ? info->dlpi_name : "/proc/self/exe";
          o.bias = info->dlpi_addr;
          o.low = UINTPTR_MAX;
          for (int i = 0; i < info->dlpi_phnum; ++i) {
            const auto& ph = info->dlpi_phdr[i];
            if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
            o.low = std::min<uintptr_t>(o.low, info->dlpi_addr + ph.p_vaddr);
            o.high = std::max<uintptr_t>(o.high, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
          }
          if (o.low < o.high) list->push_back(std::move(o));
          return 0;
        },
        &now);
    for (auto& o : now) {
      bool known = false;
      for (const auto& k : objects_) known |= k.low == o.low && k.path == o.path;
      if (!known) objects_.push_back(std::move(o));
    }
    for (auto& o : objects_)
      if (pc >= o.low && pc < o.high) return &o;
    return nullptr;
  }

  std::mutex mu_;
  std::vector<ObjectSymbols> objects_;
  std::map<uintptr_t, std::string> cache_;
};

SymbolTable& Symbols() {
  static auto* table = new SymbolTable();
  return *table;
}

}  // namespace

std::string SymbolName(uintptr_t pc) { return Symbols().Name(pc); }

}  // namespace kemor::profiler_kit::runtime
