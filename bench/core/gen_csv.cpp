// gen_csv: writes deterministic test data for the load benchmarks.
//
//   gen_csv rows  OUT BYTES [SEED]   realistic 7-column lines (~120 bytes each) up to BYTES;
//                                    no comma inside a field and no blank outside quotes,
//                                    so that both loads give 7 columns
//   gen_csv commas OUT BYTES [SEED]  the same lines, but some quoted names and comments hold
//                                    a comma (the own load gives such a file 9 columns)
//   gen_csv long  OUT LINES LINE_BYTES [SEED]   a few very long lines of ~1 MB fields
//   gen_csv wide  OUT COLUMNS [SEED]            one line of COLUMNS short fields
//   gen_csv short OUT LINES [SEED]              LINES lines of two numbers, 8 and 6 digits
//                                               (`12345678,123456`, 16 bytes with the line end)
//   gen_csv table OUT COLUMNS LINES [SEED]      LINES lines of COLUMNS numbers below 1,000,000
//   gen_csv xfields OUT BYTES [PER_LINE]        `x,` repeated up to BYTES: one line of short
//                                               fields, or with PER_LINE > 0 the comma after
//                                               every PER_LINE-th field a line feed instead
//   gen_csv nul OUT BYTES [LINE_BYTES]          BYTES NUL bytes: one line, or with LINE_BYTES
//                                               > 0 every LINE_BYTES-th byte a line feed
//
// The first line of `rows` is a header; the id in column 0 of data line k (row k) is k, so a
// check can tell the right row near the end of a large file. The same arguments always give
// the same bytes. Prints the number of lines written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

struct Rng {
  std::uint64_t state;
  std::uint64_t Next() {  // splitmix64
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  unsigned Below(unsigned n) { return static_cast<unsigned>(Next() % n); }
};

constexpr const char* kFirst[] = {"John", "Mary", "Ahmed", "Li", "Olga", "Pierre", "Ana", "Kenji",
                                  "Fatima", "Lars", "Priya", "Diego", "Chloe", "Tomasz", "Aisha",
                                  "Noah"};
constexpr const char* kLast[] = {"Smith", "Garcia", "Kowalski", "Nguyen", "Muller", "Rossi",
                                 "O'Brien", "Tanaka", "Haddad", "Johansson", "Patel", "Silva",
                                 "Dubois", "Ivanova", "Okafor", "Brown"};
constexpr const char* kCity[] = {"London", "Paris", "Berlin", "\"New York\"", "Tokyo", "Lagos",
                                 "\"Sao Paulo\"", "Mumbai", "Toronto", "Sydney", "\"Los Angeles\"",
                                 "Madrid", "Oslo", "Warsaw", "Cairo", "Lima"};
constexpr const char* kStatus[] = {"active", "pending", "closed", "overdue"};
constexpr const char* kWords[] = {"order", "shipped", "late", "customer", "called", "refund",
                                  "invoice", "paid", "partial", "review", "back", "stock",
                                  "priority", "note", "address", "changed", "box", "damaged",
                                  "replaced", "and", "the", "with", "for", "again"};

class Out {
 public:
  explicit Out(const char* path) : f_(std::fopen(path, "wb")) {
    if (f_ == nullptr) {
      std::perror(path);
      std::exit(1);
    }
    buf_.reserve(kChunk + 4096);
  }
  ~Out() {
    Flush();
    if (std::fclose(f_) != 0) {
      std::perror("close");
      std::exit(1);
    }
  }
  void Put(std::string_view s) { buf_.append(s); }
  void Put(char c) { buf_.push_back(c); }
  void Num(std::uint64_t v) {
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) buf_.push_back(tmp[--n]);
  }
  void Num2(unsigned v) {
    buf_.push_back(static_cast<char>('0' + v / 10));
    buf_.push_back(static_cast<char>('0' + v % 10));
  }
  void MaybeFlush() {
    if (buf_.size() >= kChunk) Flush();
  }
  void Flush() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) {
      std::perror("write");
      std::exit(1);
    }
    written_ += buf_.size();
    buf_.clear();
  }
  [[nodiscard]] std::uint64_t Size() const { return written_ + buf_.size(); }

 private:
  static constexpr std::size_t kChunk = 1 << 20;
  std::FILE* f_;
  std::string buf_;
  std::uint64_t written_ = 0;
};

template <std::size_t N>
const char* Pick(Rng& rng, const char* const (&items)[N]) {
  return items[rng.Below(N)];
}

void Comment(Out& out, Rng& rng, unsigned words, bool commas) {
  // At most one comma, so that the own load's column count stays that of a typical file.
  // Without commas the same draws are made, so both kinds of file have the same rows.
  const unsigned comma = rng.Below(5) == 0 ? 1 + rng.Below(words - 1) : words;
  out.Put('"');
  for (unsigned w = 0; w < words; ++w) {
    if (w > 0) out.Put(w == comma && commas ? ", " : " ");
    if (rng.Below(40) == 0) {
      out.Put("\"\"");  // a doubled quote inside the quoted field
      out.Put(Pick(rng, kWords));
      out.Put("\"\"");
    } else {
      out.Put(Pick(rng, kWords));
    }
  }
  out.Put('"');
}

std::uint64_t Rows(Out& out, Rng& rng, std::uint64_t bytes, bool commas) {
  out.Put("id,name,city,date,amount,status,comment\n");
  std::uint64_t lines = 1;
  for (std::uint64_t id = 1; out.Size() < bytes; ++id, ++lines) {
    out.Num(id);
    out.Put(',');
    // Names are quoted; about one in six is written "Last, First" (with a comma inside only
    // in the file with commas).
    out.Put('"');
    if (rng.Below(6) == 0) {
      out.Put(Pick(rng, kLast));
      out.Put(commas ? ", " : " ");
      out.Put(Pick(rng, kFirst));
    } else {
      out.Put(Pick(rng, kFirst));
      out.Put(' ');
      out.Put(Pick(rng, kLast));
    }
    out.Put("\",");
    out.Put(Pick(rng, kCity));
    out.Put(',');
    out.Num(2000 + rng.Below(26));
    out.Put('-');
    out.Num2(1 + rng.Below(12));
    out.Put('-');
    out.Num2(1 + rng.Below(28));
    out.Put(',');
    out.Num(rng.Below(100000));
    out.Put('.');
    out.Num2(rng.Below(100));
    out.Put(',');
    out.Put(Pick(rng, kStatus));
    out.Put(',');
    Comment(out, rng, 4 + rng.Below(12), commas);
    out.Put('\n');
    out.MaybeFlush();
  }
  return lines;
}

std::uint64_t Long(Out& out, Rng& rng, std::uint64_t lines, std::uint64_t lineBytes) {
  for (std::uint64_t l = 0; l < lines; ++l) {
    const std::uint64_t end = out.Size() + lineBytes;
    bool first = true;
    while (out.Size() < end) {
      if (!first) out.Put(',');
      first = false;
      const unsigned len = 1 + rng.Below(2u << 20);  // fields of ~1 MB
      const bool quoted = rng.Below(4) == 0;
      if (quoted) out.Put('"');
      for (unsigned i = 0; i < len; ++i) {
        const unsigned r = rng.Below(64);
        out.Put(r == 0 && quoted ? ',' : static_cast<char>('a' + r % 26));
        if ((i & 0xffff) == 0) out.MaybeFlush();
      }
      if (quoted) out.Put('"');
    }
    out.Put('\n');
    out.MaybeFlush();
  }
  return lines;
}

std::uint64_t Wide(Out& out, Rng& rng, std::uint64_t columns) {
  for (std::uint64_t c = 0; c < columns; ++c) {
    if (c > 0) out.Put(',');
    out.Put(Pick(rng, kWords));
    out.Num(c);
    out.MaybeFlush();
  }
  out.Put('\n');
  return 1;
}

std::uint64_t Short(Out& out, Rng& rng, std::uint64_t lines) {
  for (std::uint64_t l = 0; l < lines; ++l) {
    out.Num(10000000 + rng.Below(90000000));
    out.Put(',');
    out.Num(100000 + rng.Below(900000));
    out.Put('\n');
    out.MaybeFlush();
  }
  return lines;
}

std::uint64_t Table(Out& out, Rng& rng, std::uint64_t columns, std::uint64_t lines) {
  for (std::uint64_t l = 0; l < lines; ++l) {
    for (std::uint64_t c = 0; c < columns; ++c) {
      if (c > 0) out.Put(',');
      out.Num(rng.Below(1000000));
    }
    out.Put('\n');
    out.MaybeFlush();
  }
  return lines;
}

// The same bytes as one line or as many: the shapes of one huge line against the same work
// in lines.
std::uint64_t XFields(Out& out, std::uint64_t bytes, std::uint64_t perLine) {
  std::uint64_t lines = 0;
  for (std::uint64_t field = 1; out.Size() + 2 <= bytes; ++field) {
    out.Put('x');
    const bool lineEnd = perLine > 0 && field % perLine == 0;
    out.Put(lineEnd ? '\n' : ',');
    lines += lineEnd ? 1 : 0;
    if ((field & 0xffff) == 0) out.MaybeFlush();
  }
  return perLine > 0 && out.Size() % (2 * perLine) == 0 ? lines : lines + 1;
}

std::uint64_t Nul(Out& out, std::uint64_t bytes, std::uint64_t lineBytes) {
  std::uint64_t lines = 0;
  for (std::uint64_t at = 1; at <= bytes; ++at) {
    const bool lineEnd = lineBytes > 0 && at % lineBytes == 0;
    out.Put(lineEnd ? '\n' : '\0');
    lines += lineEnd ? 1 : 0;
    if ((at & 0xffff) == 0) out.MaybeFlush();
  }
  return lineBytes > 0 && bytes % lineBytes == 0 ? lines : lines + 1;
}

int Usage() {
  std::fputs(
      "usage: gen_csv rows OUT BYTES [SEED]\n"
      "       gen_csv commas OUT BYTES [SEED]\n"
      "       gen_csv long OUT LINES LINE_BYTES [SEED]\n"
      "       gen_csv wide OUT COLUMNS [SEED]\n"
      "       gen_csv short OUT LINES [SEED]\n"
      "       gen_csv table OUT COLUMNS LINES [SEED]\n"
      "       gen_csv xfields OUT BYTES [PER_LINE]\n"
      "       gen_csv nul OUT BYTES [LINE_BYTES]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string_view kind = argv[1];
  auto num = [&](int i, std::uint64_t fallback) {
    return i < argc ? std::strtoull(argv[i], nullptr, 10) : fallback;
  };
  std::uint64_t lines = 0;
  {
    Out out(argv[2]);
    if (kind == "rows" || kind == "commas") {
      Rng rng{num(4, 472)};
      lines = Rows(out, rng, num(3, 0), kind == "commas");
    } else if (kind == "long" && argc >= 5) {
      Rng rng{num(5, 472)};
      lines = Long(out, rng, num(3, 0), num(4, 0));
    } else if (kind == "wide") {
      Rng rng{num(4, 472)};
      lines = Wide(out, rng, num(3, 0));
    } else if (kind == "short") {
      Rng rng{num(4, 472)};
      lines = Short(out, rng, num(3, 0));
    } else if (kind == "table" && argc >= 5) {
      Rng rng{num(5, 472)};
      lines = Table(out, rng, num(3, 0), num(4, 0));
    } else if (kind == "xfields") {
      lines = XFields(out, num(3, 0), num(4, 0));
    } else if (kind == "nul") {
      lines = Nul(out, num(3, 0), num(4, 0));
    } else {
      return Usage();
    }
  }
  std::printf("%llu\n", static_cast<unsigned long long>(lines));
  return 0;
}
