// One list of entry points, checked everywhere it is copied. The public header is the source: every
// MIRTOLAN_API declaration in include/mirtolan.h is an entry point. Adding one still means editing
// the copies below (each front-end and harness needs its own call), but a forgotten or stale copy
// fails here with the entry point and the file named:
//   cmake/mirtolan.map             a global pattern that exports it
//   tests/exported_symbols.txt     the list the built library is compared with
//   tests/c/header_check.c         the C99 check of its type
//   tests/support/exports_table.h  a row (the grid functions: a call in grid_table.h; the ordinary
//                                  bootstrap: a call in oob_table.h) for the adversarial,
//                                  allocation, threads and fuzz harnesses
//   python/mirtolan/_library.py    its ctypes signature, type by type as the header declares it
//   python/mirtolan/_api.py        a caller of that signature; the rule-to-function table
//   R/mirtolan/src/glue.c          a case of the risk switch (and init.c: every routine, by arity)
//   R/mirtolan/R/risk.R            a code for each case, mapping the same rule as Python does
//   tests/host/python_threads.py   a row for every row of the exports table
// The grid rules (MIRTOLAN_GRID_*) are checked against grid_table.h, Python's rule table, R's
// (.mirtolan_grid_rules of risk.R) and the threads host's. The version has one source too,
// CMakeLists.txt's project(VERSION); the header, DESCRIPTION and __init__.py must repeat it.
// Functions a front-end deliberately leaves out are listed, with the reason, in kExemptions.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "mirtolan.h"
#include "support/exports_table.h"
#include "support/grid_table.h"

namespace {

// Paths are relative to MIRTOLAN_SOURCE_DIR, which read_source puts in front of them. The same
// constants name the file in failure messages and serve as the list key of kExemptions, so a file
// that moves needs its new path here once.
const char* const kHeader = "include/mirtolan.h";
const char* const kMap = "cmake/mirtolan.map";
const char* const kSymbols = "tests/exported_symbols.txt";
const char* const kTypeCheck = "tests/c/header_check.c";
const char* const kExportsTable = "tests/support/exports_table.h";
const char* const kGridTable = "tests/support/grid_table.h";
const char* const kOobTable = "tests/support/oob_table.h";
const char* const kPySignatures = "python/mirtolan/_library.py";
const char* const kPyApi = "python/mirtolan/_api.py";
const char* const kPyInit = "python/mirtolan/__init__.py";
const char* const kRGlue = "R/mirtolan/src/glue.c";
const char* const kRInit = "R/mirtolan/src/init.c";
const char* const kRRisk = "R/mirtolan/R/risk.R";
const char* const kRDescription = "R/mirtolan/DESCRIPTION";
const char* const kPyThreads = "tests/host/python_threads.py";
const char* const kCMake = "CMakeLists.txt";

// The harnesses that must run over every row of the tables.
const char* const kHarnesses[] = {"tests/adversarial_test.cpp", "tests/alloc/alloc_sweep_test.cpp",
                                  "tests/threads_test.cpp", "fuzz/fuzz_exports.cpp"};

// The error channel, the version and the progress handler: every harness and front-end calls them
// around the other entry points; they read no data, so they have no row in the harness tables
// (the progress handler has a test of its own over every row: progress_test.cpp).
const std::set<std::string> kChannel = {"mirtolan_last_status", "mirtolan_last_error",
                                        "mirtolan_version", "mirtolan_status",
                                        "mirtolan_set_progress"};

// Entry points a list deliberately leaves out.
struct Exemption {
  // The function is spelled in full, as the header declares it, and the list is one of the path
  // constants above. An entry excuses one function from one list, not from the others. The reason
  // is printed when the header no longer declares the function.
  const char* function;
  const char* list;
  const char* why;
};
// These entries are checked too: HeaderDeclaresEveryComputationAsAStatusFunction fails if one
// names a function that the header does not declare, so an exemption cannot outlive its function.
const Exemption kExemptions[] = {
    {"mirtolan_status", kPySignatures,
     "the pointer form of mirtolan_last_status, for hosts that can only pass pointers (R's .C); "
     "ctypes calls mirtolan_last_status"},
    {"mirtolan_status", kRGlue, "glue.c reads each call's status result"},
    {"mirtolan_last_status", kRGlue, "glue.c reads each call's status result"},
};

// Both names are compared as std::string because == on two const char* would compare addresses,
// not text. The function and the list must both match: mirtolan_last_status is excused from
// glue.c, yet _library.py must still set its result type.
bool exempt(const std::string& function, const char* list) {
  for (const Exemption& e : kExemptions)
    if (function == e.function && std::string(list) == e.list) return true;
  return false;
}

// An unreadable file records a non-fatal failure and yields an empty string, so the calling test
// goes on and may report further mismatches that follow from it. The first failure, "cannot read",
// is then the one to look at. Binary mode leaves carriage returns in the text; collapse treats
// them as spaces.
std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(MIRTOLAN_SOURCE_DIR) + "/" + relative, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << relative;
    return std::string();
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text without comments; string and character literals are kept as they are. `c_style`: /* */
// and // comments (C, C++); otherwise # to the end of the line (Python, R).
std::string strip_comments(const std::string& s, bool c_style) {
  // Literals are tested before comments, so that // inside a C string or # inside a Python or R
  // string is kept as text rather than taken for the start of a comment.
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      // The scan starts after the opening quote and steps over a backslash together with the
      // character it escapes, so \" does not close the literal. It also stops at a newline, so a
      // lone apostrophe affects the rest of its line and not the rest of the file.
      std::size_t j = i + 1;
      while (j < s.size() && s[j] != c && s[j] != '\n') j += s[j] == '\\' ? 2 : 1;
      // The extra one takes in the closing quote, or the newline that stopped the scan. A literal
      // cut off by the end of the text leaves j at or past the end, and min brings it back to
      // s.size().
      j = std::min(j + 1, s.size());
      out.append(s, i, j - i);
      i = j;
    } else if (c_style && s.compare(i, 2, "/*") == 0) {
      const std::size_t end = s.find("*/", i + 2);
      i = end == std::string::npos ? s.size() : end + 2;
      out += ' ';
    } else if ((c_style && s.compare(i, 2, "//") == 0) || (!c_style && c == '#')) {
      while (i < s.size() && s[i] != '\n') ++i;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Gives text one spelling so that it can be compared with ==: runs of white space become one
// space, the ends are trimmed, and a space before * is dropped. Both "const double *" and "const
// double*" come out as "const double*", which is the form the keys of ctypes_type use.
std::string collapse(const std::string& s) {
  std::string out;
  for (char c : s) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (space) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      // For a double pointer written "T * *", each star removes the space in front of it, which
      // gives "T**".
      if (c == '*' && !out.empty() && out.back() == ' ') out.pop_back();
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The text from `opening` (which ends in an opening bracket) to its matching closing bracket.
std::string block(const std::string& text, const std::string& opening, const char* file) {
  // The first occurrence of `opening` is used. Callers that parse code pass it through
  // strip_comments first, since a bracket in a comment would be counted like any other. On failure
  // the empty result makes the caller's regex loop find no entries.
  const std::size_t start = text.find(opening);
  if (start == std::string::npos) {
    ADD_FAILURE() << file << " no longer holds \"" << opening << "\", which this test reads";
    return std::string();
  }
  // Only the kind of bracket that ends `opening` is counted; other kinds may nest freely inside.
  // Anything other than ( or { is paired with ], so `opening` has to end in one of the three
  // opening brackets.
  const char open = opening.back();
  const char close = open == '(' ? ')' : (open == '{' ? '}' : ']');
  int depth = 0;
  // The scan begins on the last character of `opening`, so the depth becomes 1 at once and returns
  // to 0 at the matching bracket. For "A = {" in "A = {1, {2}}, b" the depth runs 1, 2, 1, 0 and
  // the result is "A = {1, {2}}".
  for (std::size_t i = start + opening.size() - 1; i < text.size(); ++i) {
    if (text[i] == open) ++depth;
    if (text[i] == close && --depth == 0) return text.substr(start, i + 1 - start);
  }
  ADD_FAILURE() << file << ": \"" << opening << "\" is never closed";
  return std::string();
}

// The pattern is a regular expression, and word boundaries are up to the caller, who adds \b where
// a longer name must not match. Function names can be pasted in unescaped because the header parse
// takes them as \w+.
bool contains_word(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

struct Param {
  std::string type, name;
};
// One declaration of the header. The result and the parameter types are in the form collapse gives
// them, so they can be compared with plain strings such as "int" and "const double*".
struct Function {
  std::string result, name;
  std::vector<Param> params;
  // The match is on the exact parameter name, which makes the names in the header matter to these
  // tests: HarnessTablesCoverEveryComputation looks for p, w, y, power, epsilon and indices_out.
  // Renaming one of them in the header makes its rows disagree.
  bool has(const char* param) const {
    for (const Param& p : params)
      if (p.name == param) return true;
    return false;
  }
};

struct Header {
  std::vector<Function> functions;
  std::map<std::string, int> grid_rules;  // MIRTOLAN_GRID_* and their values
  // A macro the parse does not find leaves -1, which then shows up in the version test as a text
  // such as "1.-1.0".
  int major = -1, minor = -1, patch = -1;

  // Returns null when the header has no such function. The pointer, like those from computations()
  // and legacy(), points into `functions`, so it holds only while that vector stays unchanged;
  // header() hands out a const object that lives until the program ends.
  const Function* find(const std::string& name) const {
    for (const Function& f : functions)
      if (f.name == name) return &f;
    return nullptr;
  }
  std::set<std::string> names() const {
    std::set<std::string> s;
    for (const Function& f : functions) s.insert(f.name);
    return s;
  }
  // The checked computations: every mirtolan_ function but the error channel.
  std::vector<const Function*> computations() const {
    std::vector<const Function*> v;
    // rfind with position 0 can match only at the start, so this is a prefix test. Later code
    // relies on it when it cuts the prefix off with substr(9).
    for (const Function& f : functions)
      if (f.name.rfind("mirtolan_", 0) == 0 && kChannel.count(f.name) == 0) v.push_back(&f);
    return v;
  }
  // The legacy forms (knn_..., EBootstrap): every function without the mirtolan_ prefix.
  std::vector<const Function*> legacy() const {
    std::vector<const Function*> v;
    for (const Function& f : functions)
      if (f.name.rfind("mirtolan_", 0) != 0) v.push_back(&f);
    return v;
  }
};

// The header is parsed once, on the first call, and each test shares the result. A failure to read
// it is therefore recorded in whichever test calls this first, while later tests just see an empty
// interface.
const Header& header() {
  static const Header h = [] {
    Header out;
    const std::string text = strip_comments(read_source(kHeader), true);
    // The value must be a plain decimal integer. A rule defined through an expression, a
    // parenthesised number or another macro would not be found, and the tables that use its number
    // would then be reported as naming an undefined rule.
    const std::regex define(R"(#define\s+(MIRTOLAN_GRID_\w+)\s+(-?\d+))");
    for (std::sregex_iterator it(text.begin(), text.end(), define), end; it != end; ++it)
      out.grid_rules[(*it)[1]] = std::stoi((*it)[2]);
    const std::regex version(R"(#define\s+MIRTOLAN_VERSION_(MAJOR|MINOR|PATCH)\s+(\d+))");
    for (std::sregex_iterator it(text.begin(), text.end(), version), end; it != end; ++it) {
      const int v = std::stoi((*it)[2]);
      ((*it)[1] == "MAJOR" ? out.major : (*it)[1] == "MINOR" ? out.minor : out.patch) = v;
    }
    // Declarations only: drop the preprocessor lines (the definition of MIRTOLAN_API among them).
    std::string code;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      // A blank line has no first character, so npos is tested before the line is indexed. A line
      // is dropped on its own leading #, so the continuation lines of a macro stay in the text.
      const std::size_t first = line.find_first_not_of(" \t");
      if (first == std::string::npos || line[first] != '#') code += line + "\n";
    }
    // The groups are the result type, the name and the parameter list. For "MIRTOLAN_API const
    // char *f(int n);" they are "const char *", "f" and "int n". The list ends at the first
    // closing parenthesis, which a semicolon must follow, so a callback parameter has to be
    // declared through a typedef to be parsed.
    const std::regex decl(R"(MIRTOLAN_API\s+([^;(]*?)(\w+)\s*\(([^)]*)\)\s*;)");
    // The name is the last word and the type is what comes before it: "const double* x" gives
    // "const double*" and "x". A parameter has to end in its name; one that ends in * or [] does
    // not match and is left out of the list.
    const std::regex param(R"(^(.*?)\s*(\w+)$)");
    for (std::sregex_iterator it(code.begin(), code.end(), decl), end; it != end; ++it) {
      Function f;
      f.result = collapse((*it)[1]);
      f.name = (*it)[2];
      const std::string list = collapse((*it)[3]);
      // Both (void) and an empty list give a function without parameters. Without this test "void"
      // would be taken for a parameter of that name with an empty type.
      if (list != "void") {
        std::istringstream items(list);
        for (std::string item; std::getline(items, item, ',');) {
          std::smatch m;
          const std::string one = collapse(item);
          if (std::regex_match(one, m, param)) f.params.push_back({collapse(m[1]), m[2]});
        }
      }
      out.functions.push_back(f);
    }
    return out;
  }();
  return h;
}

// These words are compared as they stand with the second field of the EXPORTS rows of
// python_threads.py, so a new family needs the same word in both places. The "?" for an unlisted
// value matches no field, since the row pattern accepts word characters there.
std::string family_word(mirtolan_test::Family f) {
  switch (f) {
    case mirtolan_test::Family::index:
      return "index";
    case mirtolan_test::Family::leave_p_out:
      return "lpo";
    case mirtolan_test::Family::empirical:
      return "emp";
    case mirtolan_test::Family::bootstrap:
      return "boot";
  }
  return "?";
}

// The checked function a row of the exports table calls.
std::string checked_name(const mirtolan_test::Export& e) {
  const std::string name = e.name;
  return name.rfind("mirtolan_", 0) == 0 ? name : "mirtolan_" + name;
}

// Unlike family_word, the words carry their own double quotes. The row pattern of the threads host
// captures this field as Python writes it, either None or a quoted string, and the two texts are
// compared directly.
std::string responses_word(mirtolan_test::Responses r) {
  switch (r) {
    case mirtolan_test::Responses::none:
      return "None";
    case mirtolan_test::Responses::labels:
      return "\"labels\"";
    case mirtolan_test::Responses::values:
      return "\"values\"";
    case mirtolan_test::Responses::classes:
      return "\"classes\"";
  }
  return "?";
}

// The header itself: what the other checks rely on. Every legacy form has a checked twin that
// returns a status, and the parse found the whole interface.
TEST(EntryLists, HeaderDeclaresEveryComputationAsAStatusFunction) {
  const Header& h = header();
  // Most checks loop over the parsed functions and would pass without testing anything if the list
  // were empty. This lower bound makes a header pattern that stopped matching show up as a
  // failure.
  ASSERT_GE(h.functions.size(), 30u) << "the parse of " << kHeader << " found too few functions";
  for (const Function* f : h.computations())
    EXPECT_EQ(f->result, "int") << f->name << " in " << kHeader
                                << " must return an int status, as every checked function does";
  for (const Function* f : h.legacy()) {
    const Function* twin = h.find("mirtolan_" + f->name);
    EXPECT_TRUE(twin != nullptr) << f->name << " is declared in " << kHeader
                                 << " without its checked twin mirtolan_" << f->name;
  }
  for (const Exemption& e : kExemptions)
    EXPECT_TRUE(h.find(e.function) != nullptr)
        << "kExemptions names " << e.function << " (" << e.why << "), which " << kHeader
        << " does not declare";
}

TEST(EntryLists, VersionScriptExportsEveryFunction) {
  const std::string text = read_source(kMap);
  // The assertion stops the test if a section is missing or the order is reversed, because the
  // substr below would otherwise be computed from npos or from a negative length.
  const std::size_t g = text.find("global:"), l = text.find("local:");
  ASSERT_TRUE(g != std::string::npos && l != std::string::npos && g < l)
      << kMap << " must have a global: and a local: section";
  std::vector<std::string> patterns;
  // Seven is the length of "global:". The text up to "local:" is split at semicolons, so "global:
  // a_*; b; local:" gives the patterns "a_*" and "b"; the white space after the last semicolon
  // collapses to nothing and is skipped.
  std::istringstream items(text.substr(g + 7, l - g - 7));
  for (std::string item; std::getline(items, item, ';');)
    if (!collapse(item).empty()) patterns.push_back(collapse(item));
  for (const Function& f : header().functions) {
    bool matched = false;
    // fnmatch returns 0 for a match, which is why the result is compared with 0. It applies shell
    // wildcards, so one pattern such as mirtolan_* can cover many functions.
    for (const std::string& p : patterns) matched |= fnmatch(p.c_str(), f.name.c_str(), 0) == 0;
    EXPECT_TRUE(matched) << f.name << " is declared in " << kHeader
                         << " but matches no global pattern of " << kMap;
  }
  // The other direction catches a stale pattern, one that is left behind when the last function it
  // exported is removed or renamed.
  for (const std::string& p : patterns) {
    bool used = false;
    for (const Function& f : header().functions) used |= fnmatch(p.c_str(), f.name.c_str(), 0) == 0;
    EXPECT_TRUE(used) << "the global pattern " << p << " of " << kMap
                      << " matches no function declared in " << kHeader;
  }
}

TEST(EntryLists, ExportedSymbolListIsTheHeader) {
  // Each line that is not blank is taken whole as one symbol name, so the list has no room for
  // comments or several names on a line. Repeated lines merge in the set.
  std::set<std::string> listed;
  std::istringstream lines(read_source(kSymbols));
  for (std::string line; std::getline(lines, line);)
    if (!collapse(line).empty()) listed.insert(collapse(line));
  const std::set<std::string> declared = header().names();
  for (const std::string& name : declared)
    EXPECT_EQ(listed.count(name), 1u)
        << name << " is declared in " << kHeader << " but is not listed in " << kSymbols;
  for (const std::string& name : listed)
    EXPECT_EQ(declared.count(name), 1u)
        << name << " is listed in " << kSymbols << " but " << kHeader << " does not declare it";
}

TEST(EntryLists, TypeCheckAssignsEveryFunction) {
  // The name must follow an equals sign and be followed by a comma or semicolon, so a call or a
  // cast does not count. This test shows only that the assignment is there; whether the type is
  // right is left to the compiler that builds the C file.
  const std::string text = strip_comments(read_source(kTypeCheck), true);
  for (const Function& f : header().functions)
    EXPECT_TRUE(contains_word(text, "=\\s*" + f.name + "\\s*[,;]"))
        << f.name << " is declared in " << kHeader << " but " << kTypeCheck
        << " never assigns it to a function pointer of its type";
}

// Every computation has a row that the harnesses run over, and every row agrees with the
// header's signature of its checked twin.
TEST(EntryLists, HarnessTablesCoverEveryComputation) {
  const Header& h = header();
  // Holds the names as the table spells them, legacy or prefixed. That is why the coverage check
  // further down looks for both spellings.
  std::set<std::string> rows;
  for (const mirtolan_test::Export& e : mirtolan_test::all_exports()) {
    rows.insert(e.name);
    // A row names the legacy export, or the checked function itself when it has no legacy form.
    const std::string checked = checked_name(e);
    const Function* twin = h.find(checked);
    if (twin == nullptr) {
      ADD_FAILURE() << kExportsTable << " has a row for " << e.name << ", but " << kHeader
                    << " declares no " << checked;
      continue;
    }
    // What the header says about the function is read from its parameter names, and the flags of
    // the row are then compared with it. A row for a function with w but without power, for
    // example, must have weights true and power false.
    const bool p = twin->has("p"), epsilon = twin->has("epsilon");
    const bool index = twin->has("indices_out");
    // The comparison works both ways: an index row needs indices_out in the header, and a function
    // with indices_out must be filed as an index. The epsilon check below goes one way only.
    EXPECT_EQ(e.family == mirtolan_test::Family::index, index) << e.name << ": family";
    EXPECT_EQ(e.takes_p(), p) << "the row of " << e.name << " in " << kExportsTable
                              << " disagrees with " << kHeader << " on the argument p";
    // Every function with epsilon is a bootstrap; the multiset path is one without it.
    if (epsilon) {
      EXPECT_EQ(e.family, mirtolan_test::Family::bootstrap) << e.name << ": family";
    }
    EXPECT_EQ(e.weights, twin->has("w")) << "the row of " << e.name << " in " << kExportsTable
                                         << " disagrees with " << kHeader << " on the argument w";
    EXPECT_EQ(e.power, twin->has("power")) << "the row of " << e.name << " in " << kExportsTable
                                           << " disagrees with " << kHeader << " on power";
    EXPECT_EQ(e.epsilon, epsilon) << "the row of " << e.name << " in " << kExportsTable
                                  << " disagrees with " << kHeader << " on epsilon";
    EXPECT_EQ(e.responses != mirtolan_test::Responses::none, twin->has("y"))
        << "the row of " << e.name << " in " << kExportsTable << " disagrees with " << kHeader
        << " on the argument y";
  }
  const std::string grid = strip_comments(read_source(kGridTable), true);
  const std::string oob = strip_comments(read_source(kOobTable), true);
  for (const Function* f : h.computations()) {
    // Nine is the length of "mirtolan_", which computations() guarantees is there. mirtolan_knn_x
    // passes if the table has a row knn_x or mirtolan_knn_x, or if one of the two helper headers
    // calls it; it fails only when none of the four is found.
    const std::string row = f->name.substr(9);
    const std::string call = "\\b" + f->name + "\\s*\\(";
    if (rows.count(row) == 0 && rows.count(f->name) == 0 && !contains_word(grid, call) &&
        !contains_word(oob, call))
      ADD_FAILURE() << f->name << " is declared in " << kHeader << " but has no row in "
                    << kExportsTable << " (nor a call in " << kGridTable << " or " << kOobTable
                    << "), so no harness calls it";
  }
  for (const Function* f : h.legacy())
    EXPECT_EQ(rows.count(f->name), 1u)
        << f->name << " is declared in " << kHeader << " but has no row in " << kExportsTable;
  // This is a plain text search, so each harness must spell these four uses exactly so, without a
  // space before the bracket. Comments are stripped first, so a call that has been commented out
  // does not count.
  for (const char* harness : kHarnesses) {
    const std::string text = strip_comments(read_source(harness), true);
    for (const char* use : {"all_exports()", "grid_rules()", "call_grid(", "call_oob("})
      EXPECT_NE(text.find(use), std::string::npos)
          << harness << " no longer runs over " << use << " of " << kExportsTable << ", "
          << kGridTable << " and " << kOobTable;
  }
}

// Python's ctypes signatures, argument by argument as the header declares them.
std::map<std::string, std::vector<std::string>> python_signatures() {
  const std::string text =
      block(strip_comments(read_source(kPySignatures), false), "_SIGNATURES = {", kPySignatures);
  std::map<std::string, std::vector<std::string>> out;
  // The raw string needs the delimiter re because the pattern itself holds a parenthesis followed
  // by a quote, which would end a plain raw string. A signature tuple may hold no nested
  // parentheses, since the list ends at the first closing one.
  const std::regex entry(R"re("(\w+)"\s*:\s*\(([^)]*)\))re");
  for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
    std::vector<std::string> types;
    std::istringstream items((*it)[2].str());
    // Empty items are skipped because Python writes a one-element tuple with a trailing comma:
    // (_INT,) gives the single type "_INT".
    for (std::string item; std::getline(items, item, ',');)
      if (!collapse(item).empty()) types.push_back(collapse(item));
    out[(*it)[1]] = types;
  }
  return out;
}

// Const and non-const pointers share a ctypes name, so the check cannot tell them apart. A C type
// without an entry returns a message that equals no Python name, so the comparison fails and
// prints the type; a new parameter type in the header needs an entry here.
std::string ctypes_type(const std::string& c_type) {
  static const std::map<std::string, std::string> types = {
      {"int", "_INT"},        {"double", "_DBL"},          {"const double*", "_F64"},
      {"double*", "_F64"},    {"const int*", "_I32"},      {"int*", "_I32"},
      {"long long*", "_I64"}, {"const long long*", "_I64"},
      {"const mirtolan_index*", "_INDEX"}, {"mirtolan_index*", "_INDEX"},
      {"mirtolan_index**", "_INDEX_OUT"}};
  const auto it = types.find(c_type);
  return it == types.end() ? "(no ctypes type for " + c_type + ")" : it->second;
}

TEST(EntryLists, PythonSignaturesMatchTheHeader) {
  const Header& h = header();
  const auto signatures = python_signatures();
  for (const Function* f : h.computations()) {
    if (exempt(f->name, kPySignatures)) continue;
    const auto it = signatures.find(f->name.substr(9));
    if (it == signatures.end()) {
      ADD_FAILURE() << f->name << " is declared in " << kHeader
                    << " but has no entry in _SIGNATURES of " << kPySignatures;
      continue;
    }
    std::vector<std::string> expected;
    for (const Param& p : f->params) expected.push_back(ctypes_type(p.type));
    // An optional pointer is bound as <type>_OR_NULL (None passes a null pointer).
    std::vector<std::string> bound = it->second;
    // Eight is the length of "_OR_NULL", so "_F64_OR_NULL" is cut to "_F64". The size test comes
    // first so that the unsigned subtraction cannot wrap. Whether a pointer may be null is not
    // compared, because the C type does not say.
    for (std::string& t : bound)
      if (t.size() > 8 && t.compare(t.size() - 8, 8, "_OR_NULL") == 0) t.resize(t.size() - 8);
    EXPECT_EQ(bound, expected) << "_SIGNATURES[\"" << it->first << "\"] in " << kPySignatures
                               << " does not match the parameters of " << f->name << " in "
                               << kHeader;
  }
  // The reverse check finds entries left over from removed functions. Python's keys have no
  // prefix, so it is added back before the lookup.
  for (const auto& entry : signatures) {
    const Function* f = h.find("mirtolan_" + entry.first);
    EXPECT_TRUE(f != nullptr && f->result == "int")
        << "_SIGNATURES of " << kPySignatures << " names " << entry.first << ", but " << kHeader
        << " declares no checked function mirtolan_" << entry.first;
  }
  // The error channel is bound outside _SIGNATURES, by lines of the form lib.name.restype, so it
  // is searched for in the whole file rather than in the parsed table.
  const std::string library = strip_comments(read_source(kPySignatures), false);
  for (const std::string& name : kChannel) {
    if (exempt(name, kPySignatures)) continue;
    EXPECT_TRUE(contains_word(library, "lib\\." + name + "\\.restype"))
        << name << " is declared in " << kHeader << " but " << kPySignatures
        << " never sets its result type";
  }
}

// (method, task, weighting) -> function name, from Python's _FUNCTIONS.
std::map<std::tuple<std::string, std::string, std::string>, std::string> python_functions() {
  const std::string text =
      block(strip_comments(read_source(kPyApi), false), "_FUNCTIONS = {", kPyApi);
  std::map<std::tuple<std::string, std::string, std::string>, std::string> out;
  // The first group admits a hyphen because a method can be called "leave-p-out". An entry ("m",
  // "t", "w"): "f" is stored as the key (m, t, w) with the value f, where f is the function name
  // without its prefix.
  const std::regex entry(R"re(\(\s*"([\w-]+)"\s*,\s*"(\w+)"\s*,\s*"(\w+)"\s*\)\s*:\s*"(\w+)")re");
  for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it)
    out[std::make_tuple((*it)[1].str(), (*it)[2].str(), (*it)[3].str())] = (*it)[4];
  return out;
}

TEST(EntryLists, PythonApiCallsEverySignature) {
  // The search is for the quoted name anywhere in the file, so a direct use of the string and a
  // value in _FUNCTIONS both count as a caller.
  const std::string api = strip_comments(read_source(kPyApi), false);
  const auto signatures = python_signatures();
  for (const auto& entry : signatures)
    EXPECT_TRUE(contains_word(api, "\"" + entry.first + "\""))
        << "mirtolan_" << entry.first << " has a signature in " << kPySignatures << " but "
        << kPyApi << " never calls it";
  for (const auto& entry : python_functions())
    EXPECT_EQ(signatures.count(entry.second), 1u)
        << "_FUNCTIONS of " << kPyApi << " names " << entry.second << ", which has no entry in "
        << "_SIGNATURES of " << kPySignatures;
}

TEST(EntryLists, GridRulesAreInEveryTable) {
  const Header& h = header();
  ASSERT_FALSE(h.grid_rules.empty()) << kHeader << " defines no MIRTOLAN_GRID_* rule";
  // The numbers, not the macro names, tie the copies together, because the Python and R tables
  // hold plain integers. The checks below therefore compare sets of values and use the macro name
  // only in messages.
  std::set<int> declared;
  for (const auto& rule : h.grid_rules) declared.insert(rule.second);
  const std::vector<int> table = mirtolan_test::grid_rules();
  const std::set<int> tabled(table.begin(), table.end());
  for (const auto& rule : h.grid_rules) {
    EXPECT_EQ(tabled.count(rule.second), 1u)
        << rule.first << " is defined in " << kHeader << " but grid_rules() of " << kGridTable
        << " does not list it";
    EXPECT_STRNE(mirtolan_test::grid_rule_name(rule.second), "invalid")
        << rule.first << " has no name in grid_rule_name() of " << kGridTable;
  }
  for (int rule : table)
    EXPECT_EQ(declared.count(rule), 1u) << "grid_rules() of " << kGridTable << " lists rule "
                                        << rule << ", which " << kHeader << " does not define";
  const std::string text =
      block(strip_comments(read_source(kPyApi), false), "_GRID_RULES = {", kPyApi);
  // The pattern takes the number that follows a closing parenthesis and a colon, that is, the
  // value of an entry whose key is a tuple: ("a", "b"): 3 gives 3. The keys themselves are not
  // compared here.
  std::set<int> python;
  const std::regex entry(R"(\)\s*:\s*(\d+))");
  for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it)
    python.insert(std::stoi((*it)[1]));
  for (const auto& rule : h.grid_rules)
    EXPECT_EQ(python.count(rule.second), 1u)
        << rule.first << " is defined in " << kHeader << " but _GRID_RULES of " << kPyApi
        << " never uses " << rule.second;
  for (int rule : python)
    EXPECT_EQ(declared.count(rule), 1u) << "_GRID_RULES of " << kPyApi << " uses rule " << rule
                                        << ", which " << kHeader << " does not define";

  // R: .mirtolan_grid_rules <- list(task = c(weighting = rule, ...), ...), every rule used once,
  // each under the task and weighting that grid_table.h gives it ("multiclass" is a classifier).
  const std::string r_table =
      block(strip_comments(read_source(kRRisk), false), ".mirtolan_grid_rules <- list(", kRRisk);
  // A token is either "task = c(" or "weighting = 3L". The loop reads them from left to right and
  // remembers the last task, so "t = c(u = 3L, v = 4L)" files 3 as t/u and 4 as t/v.
  const std::regex r_token(R"((\w+)\s*=\s*(c\(|(\d+)L))");
  std::map<int, std::string> r_rules;
  std::string r_task;
  for (std::sregex_iterator it(r_table.begin(), r_table.end(), r_token), end; it != end; ++it) {
    if ((*it)[2] == "c(") {
      r_task = (*it)[1];
      continue;
    }
    const int rule = std::stoi((*it)[3]);
    EXPECT_EQ(r_rules.count(rule), 0u)
        << ".mirtolan_grid_rules of " << kRRisk << " uses " << rule << " twice";
    r_rules[rule] = r_task + "/" + (*it)[1].str();
    EXPECT_EQ(declared.count(rule), 1u) << ".mirtolan_grid_rules of " << kRRisk << " uses rule "
                                        << rule << ", which " << kHeader << " does not define";
    // A number the header does not define has just been reported, and it is not passed on to the
    // helpers of grid_table.h.
    if (declared.count(rule) == 0) continue;
    // Any task other than "regression" counts as a classifier. In the same way the next check
    // counts the weightings matrix and power as weighted and any other as unweighted, so a new
    // name on either side needs a look at these two conditions.
    EXPECT_EQ(r_task != "regression", mirtolan_test::grid_classifier_rule(rule))
        << ".mirtolan_grid_rules of " << kRRisk << " files rule " << rule << " under " << r_task;
    EXPECT_EQ((*it)[1] == "matrix" || (*it)[1] == "power", mirtolan_test::grid_weighted_rule(rule))
        << ".mirtolan_grid_rules of " << kRRisk << " files rule " << rule << " under weighting "
        << (*it)[1];
  }
  for (const auto& rule : h.grid_rules)
    EXPECT_EQ(r_rules.count(rule.second), 1u)
        << rule.first << " is defined in " << kHeader << " but .mirtolan_grid_rules of " << kRRisk
        << " never uses " << rule.second;

  // The threads host: rule -> (weighted, classifier), as grid_table.h has them.
  const std::string host =
      block(strip_comments(read_source(kPyThreads), false), "GRID_RULES = {", kPyThreads);
  std::map<int, std::string> host_rules;
  // The two flags are kept as Python spells them, in the order weighted, classifier. Rule 3:
  // (True, False) is stored as "True, False" and compared with the same text built from
  // grid_table.h, so swapping the order on one side would fail.
  const std::regex host_entry(R"((\d+)\s*:\s*\(\s*(True|False)\s*,\s*(True|False)\s*\))");
  for (std::sregex_iterator it(host.begin(), host.end(), host_entry), end; it != end; ++it)
    host_rules[std::stoi((*it)[1])] = (*it)[2].str() + ", " + (*it)[3].str();
  auto word = [](bool b) { return b ? std::string("True") : std::string("False"); };
  for (const auto& rule : h.grid_rules) {
    const auto it = host_rules.find(rule.second);
    if (it == host_rules.end()) {
      ADD_FAILURE() << rule.first << " is defined in " << kHeader << " but GRID_RULES of "
                    << kPyThreads << " does not list it";
      continue;
    }
    EXPECT_EQ(it->second, word(mirtolan_test::grid_weighted_rule(rule.second)) + ", " +
                              word(mirtolan_test::grid_classifier_rule(rule.second)))
        << "GRID_RULES of " << kPyThreads << " disagrees with " << kGridTable << " on "
        << rule.first;
  }
  for (const auto& rule : host_rules)
    EXPECT_EQ(declared.count(rule.first), 1u)
        << "GRID_RULES of " << kPyThreads << " lists rule " << rule.first << ", which " << kHeader
        << " does not define";
}

// R: the switch of glue.c, its codes in risk.R (each mapping the same rule to the same function
// as Python does), the routines registered in init.c with their arity.
TEST(EntryLists, RFrontEndCallsEveryComputation) {
  const Header& h = header();
  const std::string glue = strip_comments(read_source(kRGlue), true);
  for (const Function& f : h.functions) {
    // The loop runs over all functions of the header rather than computations(), so the channel
    // functions must be called as well unless they are exempt. The legacy forms are skipped, as
    // they have no prefix.
    if (f.name.rfind("mirtolan_", 0) != 0 || exempt(f.name, kRGlue)) continue;
    EXPECT_TRUE(contains_word(glue, "\\b" + f.name + "\\s*\\("))
        << f.name << " is declared in " << kHeader << " but " << kRGlue << " never calls it";
  }

  std::vector<std::string> codes;  // enum position -> name
  std::smatch m;
  // The first unnamed enum of the file is taken. Its enumerators must have no explicit values: the
  // position in the list is used as the code, and a name written with "= 5" would match no case
  // label.
  ASSERT_TRUE(std::regex_search(glue, m, std::regex(R"(enum\s*\{([^}]*)\})")))
      << kRGlue << " has no enum of risk functions";
  std::istringstream items(m[1].str());
  for (std::string item; std::getline(items, item, ',');)
    if (!collapse(item).empty()) codes.push_back(collapse(item));
  ASSERT_FALSE(codes.empty());
  // N_FUNCTIONS is the count and not a code. It is removed after this check, so that codes.size()
  // is the number of real codes and the last valid code is one less.
  ASSERT_EQ(codes.back(), "N_FUNCTIONS") << "the enum of " << kRGlue << " must end in N_FUNCTIONS";
  codes.pop_back();
  std::map<std::string, std::string> cases;
  // Only a case that returns the call directly is recognised. Any statement between the label and
  // the return hides the case from this pattern, and its code is then reported as having none.
  const std::regex one_case(R"(case\s+(\w+)\s*:\s*return\s+(mirtolan_\w+)\s*\()");
  for (std::sregex_iterator it(glue.begin(), glue.end(), one_case), end; it != end; ++it)
    cases[(*it)[1]] = (*it)[2];
  for (const std::string& code : codes)
    EXPECT_EQ(cases.count(code), 1u)
        << "the code " << code << " of " << kRGlue << " has no case in call_one";

  // risk.R: .mirtolan_functions <- list(method = list(task = c(weighting = code, ...), ...), ...)
  const std::string risk = strip_comments(read_source(kRRisk), false);
  const std::string table = block(risk, ".mirtolan_functions <- list(", kRRisk);
  // Three kinds of token drive the loop: "list(" sets the method, "c(" sets the task, and a number
  // such as 4L closes an entry. "m = list(t = c(w = 4L))" therefore gives r_codes[4] = (m, t, w).
  const std::regex token(R"((\w+)\s*=\s*(list\(|c\(|(\d+)L))");
  std::map<int, std::tuple<std::string, std::string, std::string>> r_codes;
  std::string method, task;
  for (std::sregex_iterator it(table.begin(), table.end(), token), end; it != end; ++it) {
    const std::string key = (*it)[1], kind = (*it)[2];
    if (kind == "list(") {
      method = key;
    } else if (kind == "c(") {
      task = key;
    } else {
      const int code = std::stoi((*it)[3]);
      EXPECT_EQ(r_codes.count(code), 0u) << kRRisk << " uses the code " << code << " twice";
      r_codes[code] = std::make_tuple(method, task, key);
    }
  }
  // R's method names against Python's.
  auto python_rule = [](std::tuple<std::string, std::string, std::string> rule) {
    if (std::get<0>(rule) == "lpo") std::get<0>(rule) = "leave-p-out";
    return rule;
  };
  auto words = [](const std::tuple<std::string, std::string, std::string>& rule) {
    return std::get<0>(rule) + "/" + std::get<1>(rule) + "/" + std::get<2>(rule);
  };
  const auto python = python_functions();
  std::set<std::tuple<std::string, std::string, std::string>> r_rules;
  // Joins the three files for each code. For code 4, codes[4] is the enumerator, cases gives the
  // function glue.c calls for it, r_codes gives the rule risk.R files it under, and Python's table
  // must send that same rule to the same function. Reordering the enum without risk.R would break
  // this.
  for (std::size_t c = 0; c < codes.size(); ++c) {
    const auto it = r_codes.find(static_cast<int>(c));
    if (it == r_codes.end()) {
      ADD_FAILURE() << "the code " << c << " (" << codes[c] << ") of " << kRGlue
                    << " has no entry in .mirtolan_functions of " << kRRisk;
      continue;
    }
    const auto rule = python_rule(it->second);
    // Recorded before the lookup in Python's table, since the reverse check below asks only
    // whether R has the rule.
    r_rules.insert(rule);
    const auto py = python.find(rule);
    // A code without a case was reported above; the "?" keeps the loop going and avoids adding an
    // empty entry to the map.
    const std::string r_function = cases.count(codes[c]) ? cases[codes[c]] : "?";
    if (py == python.end()) {
      ADD_FAILURE() << kRRisk << " maps " << words(it->second) << " to " << r_function
                    << ", but _FUNCTIONS of " << kPyApi << " has no such rule";
      continue;
    }
    EXPECT_EQ(r_function, "mirtolan_" + py->second)
        << kRRisk << " maps " << words(it->second) << " to code " << c << ", which " << kRGlue
        << " sends to " << r_function << ", but " << kPyApi << " sends the same rule to mirtolan_"
        << py->second;
  }
  // The loop above visits only codes that the enum has, so a number in risk.R beyond its end has
  // to be looked for separately.
  for (const auto& code : r_codes)
    EXPECT_LT(code.first, static_cast<int>(codes.size()))
        << kRRisk << " uses the code " << code.first << ", which the enum of " << kRGlue
        << " does not have";
  for (const auto& entry : python) {
    if (exempt("mirtolan_" + entry.second, kRGlue)) continue;
    EXPECT_EQ(r_rules.count(entry.first), 1u)
        << "_FUNCTIONS of " << kPyApi << " has the rule " << words(entry.first) << " (mirtolan_"
        << entry.second << "), but .mirtolan_functions of " << kRRisk << " has not";
  }

  // Routines: every .Call entry of glue.c registered in init.c with its arity, and used by risk.R.
  const std::string init = strip_comments(read_source(kRInit), true);
  // The opening brace at the end limits the match to definitions, so a prototype does not count.
  // Only names that start with mt_ are taken as routines.
  const std::regex routine(R"(SEXP\s+(mt_\w+)\s*\(([^)]*)\)\s*\{)");
  std::map<std::string, int> defined;
  for (std::sregex_iterator it(glue.begin(), glue.end(), routine), end; it != end; ++it) {
    const std::string params = collapse((*it)[2]);
    int arity = 0;
    // The arity is the number of times SEXP occurs in the list, moving four characters past each
    // find: "SEXP x, SEXP k" gives 2. An empty list and (void) give 0.
    if (!params.empty() && params != "void")
      for (std::size_t i = 0, s = 0; (s = params.find("SEXP", i)) != std::string::npos; i = s + 4)
        ++arity;
    defined[(*it)[1]] = arity;
  }
  ASSERT_FALSE(defined.empty()) << kRGlue << " defines no .Call routine";
  for (const auto& r : defined) {
    // The registration must read { "mt_x", (DL_FUNC) &mt_x, 2 }, apart from spacing. The closing
    // brace right after the number is part of the pattern, so an arity of 1 does not match a
    // registered 12.
    EXPECT_TRUE(contains_word(init, "\\{\\s*\"" + r.first + "\"\\s*,\\s*\\(DL_FUNC\\)\\s*&" +
                                        r.first + "\\s*,\\s*" + std::to_string(r.second) +
                                        "\\s*\\}"))
        << r.first << " is defined in " << kRGlue << " with " << r.second
        << " arguments but is not registered so in " << kRInit;
    EXPECT_TRUE(contains_word(risk, "\\.Call\\(\\s*" + r.first + "\\b"))
        << r.first << " is defined in " << kRGlue << " but " << kRRisk << " never calls it";
  }
}

// The threads host: a row for every row of the exports table, with the same arguments.
TEST(EntryLists, PythonThreadsHostCallsEveryComputation) {
  const std::string text = strip_comments(read_source(kPyThreads), false);
  const std::string table = block(text, "EXPORTS = [", kPyThreads);
  std::map<std::string, std::string> rows;
  // The fields are name, family, responses, weights, power and epsilon. A row ("f", "boot", None,
  // True, False, True) is stored under f as "boot, None, True, False, True", the text that the
  // loop below builds from the C++ row. A row that does not fit this shape is not seen and is
  // reported as missing.
  const std::regex row(
      R"re(\(\s*"(\w+)"\s*,\s*"(\w+)"\s*,\s*(None|"\w+")\s*,\s*(True|False)\s*,\s*(True|False)\s*,\s*(True|False)\s*\))re");
  for (std::sregex_iterator it(table.begin(), table.end(), row), end; it != end; ++it)
    rows[(*it)[1]] = (*it)[2].str() + ", " + (*it)[3].str() + ", " + (*it)[4].str() + ", " +
                     (*it)[5].str() + ", " + (*it)[6].str();
  std::set<std::string> tabled;
  auto word = [](bool b) { return b ? std::string("True") : std::string("False"); };
  for (const mirtolan_test::Export& e : mirtolan_test::all_exports()) {
    tabled.insert(e.name);
    const auto it = rows.find(e.name);
    if (it == rows.end()) {
      ADD_FAILURE() << checked_name(e) << " has a row in " << kExportsTable
                    << " but none in EXPORTS of " << kPyThreads;
      continue;
    }
    const std::string expected = family_word(e.family) + ", " + responses_word(e.responses) + ", " +
                                 word(e.weights) + ", " + word(e.power) + ", " + word(e.epsilon);
    EXPECT_EQ(it->second, expected) << "the row of " << e.name << " in " << kPyThreads
                                    << " disagrees with its row in " << kExportsTable;
  }
  for (const auto& r : rows)
    EXPECT_EQ(tabled.count(r.first), 1u)
        << kPyThreads << " has a row for " << r.first << ", which " << kExportsTable << " has not";
  // Computations without a row of their own in the exports table, such as the grid functions, must
  // be called by name through lib in the host. The search covers the whole file, not just EXPORTS.
  for (const Function* f : header().computations()) {
    if (tabled.count(f->name.substr(9)) || tabled.count(f->name) || exempt(f->name, kPyThreads))
      continue;
    EXPECT_TRUE(contains_word(text, "lib\\." + f->name + "\\b"))
        << f->name << " is declared in " << kHeader << " but " << kPyThreads << " never calls it";
  }
}

// The version: CMakeLists.txt's project(VERSION) is the source. The library's text and the
// installed package files derive from it; the header, R's DESCRIPTION and Python's __version__
// must repeat it.
TEST(Version, EveryCopyIsTheProjectVersion) {
  const std::string version = MIRTOLAN_VERSION_TEXT;  // CMake's PROJECT_VERSION
  const Header& h = header();
  // The header's three numbers are joined without padding, so the project version has to be
  // written as three plain numbers without leading zeros.
  EXPECT_EQ(std::to_string(h.major) + "." + std::to_string(h.minor) + "." + std::to_string(h.patch),
            version)
      << "MIRTOLAN_VERSION_MAJOR/MINOR/PATCH of " << kHeader << " differ from project(VERSION) of "
      << kCMake;
  // This asks the library the test is linked with, so it checks the built code, whereas the other
  // comparisons read source text.
  EXPECT_STREQ(mirtolan_version(), version.c_str());
  std::smatch m;
  // R's configure reads the version from this very line (sed '^project(mirtolan VERSION ...').
  const std::string cmake = read_source(kCMake);
  // The search runs before m[2] is read, and group 1 is only the start of the line. The number is
  // matched greedily, so 1.2.30 is not accepted for 1.2.3. The match refers into the searched
  // string, which is why each file's text is held in a named variable.
  EXPECT_TRUE(
      std::regex_search(cmake, m, std::regex(R"((^|\n)project\(mirtolan VERSION ([0-9.]+))")) &&
      m[2] == version)
      << kCMake << " must begin its project line with \"project(mirtolan VERSION " << version
      << "\": R/mirtolan/configure reads it there";
  // Version must stand at the start of a line, so a field whose name merely ends in "Version" is
  // not taken for it.
  const std::string description = read_source(kRDescription);
  EXPECT_TRUE(std::regex_search(description, m, std::regex(R"((^|\n)Version:\s*(\S+))")) &&
              m[2] == version)
      << "Version of " << kRDescription << " differs from project(VERSION) " << version << " of "
      << kCMake;
  const std::string init = read_source(kPyInit);
  EXPECT_TRUE(std::regex_search(init, m, std::regex(R"re(__version__\s*=\s*"([^"]*)")re")) &&
              m[1] == version)
      << "__version__ of " << kPyInit << " differs from project(VERSION) " << version << " of "
      << kCMake;
}

}  // namespace
