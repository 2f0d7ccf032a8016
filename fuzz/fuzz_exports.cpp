// libFuzzer target over every export: decodes n, d, k, p, power, epsilon, labels, responses,
// weights and coordinates from the input, calls every export in both forms, and checks what the
// library promises a host: the status is 0..3; a failure has a message naming the export, writes
// NaN to *risk_out and nothing else; a success has an empty message, writes inside its outputs
// only, and the checked and legacy forms agree bit for bit. An accepted call on tame inputs must
// give finite outputs in their defined ranges (see check_values for what is tame).
//
// Input layout (missing bytes read as 0):
//   [0] n     (b % 20) - 1, so -1 ... 18; every buffer is sized for the decoded n
//   [1] d     (b % 6) - 1, so -1 ... 4
//   [2] k     b < 240: (b % 20) - 1; otherwise one of the extreme values below
//   [3] p     as k
//   [4] flags bit 0: labels and responses are raw doubles (else one byte each)
//             bit 1: weights are raw doubles (else one byte each: b / 32, 254 -> -inf, 255 -> inf)
//             bit 2: coordinates are raw doubles (else one byte each: (b % 16) / 4, many ties)
//             bit 3: power is a raw double (else signed byte / 16)
//             bit 4: epsilon is a raw double (else b / 256)
//   then power, epsilon, n*d coordinates, n labels, n responses, n*n weights,
//   then the grid call (mirtolan_lpo_grid), where a 0 byte (a missing one too) gives the default:
//   [g0] rule  0: the classifier; bit 7 set: the signed byte (an invalid rule); else rule number
//              b % R of the R rules of grid_rules() (tests/support/grid_table.h); the weighted
//              rules go through mirtolan_lpo_grid_weighted, with the weights and power above;
//              the multi-class rule reads the labels as class numbers
//   [g1] nk    0: 1; else (b % 5) - 1, so -1 ... 3        [g2] np as nk
//   [g3..5] ks three values, 0: the k above; else as k     [g6..8] ps as ks, 0: the p above
//   [g9] obs_begin 0: 0, else (b % 22) - 2                 [g10] obs_end 0: n, else as obs_begin
//   [g11] threads 0: 1; b >= 250: 1024 or 1025; else (b % 6) - 1
//   [g12] bit 0: errors_out is null
//   [g13] b % 4 == 1 (unweighted rules): through mirtolan_lpo_grid_tol with tol = (b / 4) * 1e-3
//   then the ordinary bootstrap call (mirtolan_bootstrap632), 0 bytes again giving the default:
//   [o0] rule  0: the classifier; bit 7 set: the signed byte (an invalid rule); else b % 2
//   [o1] nk    0: 1; else (b % 5) - 1                      [o2..4] ks as for the grid
//   [o5] threads as for the grid
//   [o6] bit 0: errors_out is null; bit 1: classifier labels floor(|response|) mod 4 (up to four
//        classes; a label >= n is rejected) instead of the labels above
// The leave-p-out weighted classifiers count neighbour subsets, up to C(k + p - 2, k - 1) per
// observation and rank: their accepted calls are kept to at most C(13, 6) = 1716 subsets so that
// one input runs well under a second with the sanitizers. The bootstrap's cost grows like n^4
// (n = 10 costs 2.5 times n = 8) and would take half the fuzzing time: its accepted calls are kept
// to n <= 8.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "mirtolan.h"
#include "support/exports_table.h"
#include "support/grid_table.h"
#include "support/oob_table.h"

namespace {

using mirtolan_test::Export;
using mirtolan_test::Family;
using mirtolan_test::Outputs;
using mirtolan_test::Responses;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  double raw() {
    std::uint8_t b[8];
    for (std::uint8_t& c : b) c = byte();
    double v;
    std::memcpy(&v, b, sizeof v);
    return v;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

int small_or_extreme(std::uint8_t b) {
  static const int extremes[] = {std::numeric_limits<int>::min(),
                                 std::numeric_limits<int>::max(),
                                 std::numeric_limits<int>::max() - 1,
                                 -1000000,
                                 1000000,
                                 46341,  // 46341^2 > 2^31
                                 65536,
                                 -2,
                                 100,
                                 10000,
                                 0,
                                 1,
                                 2,
                                 -1,
                                 3,
                                 30};
  return b < 240 ? (b % 20) - 1 : extremes[b - 240];
}

struct Decoded {
  int n, d, k, p;
  double power, epsilon;
  std::vector<double> x, labels, responses, w;
};

// The input being run, printed with a failure so that it can be turned into a unit test.
const Decoded* g_current = nullptr;

void print_values(const char* name, const std::vector<double>& v, std::size_t count) {
  std::fprintf(stderr, "%s =", name);
  for (std::size_t i = 0; i < count && i < v.size(); ++i) std::fprintf(stderr, " %.17g", v[i]);
  std::fprintf(stderr, "\n");
}

[[noreturn]] void fail(const Export& e, const char* form, const char* what) {
  std::fprintf(stderr, "%s (%s): %s; status %d, message \"%s\"\n", e.name, form, what,
               mirtolan_last_status(), mirtolan_last_error());
  if (g_current != nullptr) {
    const Decoded& q = *g_current;
    std::fprintf(stderr, "n = %d, d = %d, k = %d, p = %d, power = %.17g, epsilon = %.17g\n", q.n,
                 q.d, q.k, q.p, q.power, q.epsilon);
    const std::size_t n = q.n > 0 ? static_cast<std::size_t>(q.n) : 0;
    const std::size_t d = q.d > 0 ? static_cast<std::size_t>(q.d) : 0;
    print_values("x", q.x, n * d);
    print_values(e.responses == Responses::values ? "y (responses)" : "y (labels)",
                 e.responses == Responses::values ? q.responses : q.labels, n);
    if (e.weights) print_values("w", q.w, n * n);
  }
  std::abort();
}

bool all_finite(const std::vector<double>& v, double limit) {
  for (double x : v)
    if (!(std::fabs(x) <= limit)) return false;
  return true;
}

// Checks the values of a successful call.
void check_values(const Export& e, const char* form, const Decoded& q, const Outputs& out) {
  if (e.family == Family::index) {
    const std::vector<int> idx = out.indices();
    const std::vector<double> dist = out.distances();
    for (std::size_t i = 0; i < static_cast<std::size_t>(q.n); ++i) {
      for (std::size_t j = 0; j < static_cast<std::size_t>(q.k); ++j) {
        const std::size_t c = i * static_cast<std::size_t>(q.k) + j;
        if (idx[c] < 1 || idx[c] > q.n || static_cast<std::size_t>(idx[c]) == i + 1)
          fail(e, form, "neighbour number out of range or self");
        if (!(dist[c] >= 0.0) || !std::isfinite(dist[c])) fail(e, form, "distance not finite");
        if (j > 0 && dist[c - 1] > dist[c]) fail(e, form, "distances not ascending");
      }
    }
    return;
  }
  // Tame inputs: powers small enough that no weight overflows, weights finite and positive,
  // responses small enough that no squared residual overflows.
  // Distance powers stay finite and nonzero for small exponents on coordinates of moderate size.
  const bool tame_power = !e.power || (std::fabs(q.power) <= 8.0 && all_finite(q.x, 1e6));
  bool tame_weights = true;
  if (e.weights)
    for (double v : q.w)
      if (!(v > 0.0 && v <= 1e6)) tame_weights = false;
  const bool tame_responses = e.responses != Responses::values || all_finite(q.responses, 1e6);
  // The leave-p-out weighted classifiers rank infinite weights above finite ones and never divide
  // by a total: their risks are finite for every weight without NaN. The empirical weighted
  // classifier divides by the total weight, which may be 0 (or inf/inf) unless the weights are
  // tame.
  bool must_be_finite = tame_power && tame_weights && tame_responses;
  if (e.family == Family::leave_p_out && e.classifier()) must_be_finite = true;
  if (!must_be_finite) return;
  const std::vector<double> errors = out.errors();
  if (e.classifier()) {
    // Sums of probabilities rounded to double may land an ulp or two outside [0, 1]
    // (e.g. 1.0000000000000002 from the leave-p-out position probabilities).
    const double slack = 8 * 0x1.0p-52;
    if (!(out.risk() >= -slack && out.risk() <= 1.0 + slack))
      fail(e, form, "classifier risk outside [0, 1]");
    for (double v : errors)
      if (!(v >= -slack && v <= 1.0 + slack)) fail(e, form, "classifier error outside [0, 1]");
  } else {
    // The leave-p-out regressions expand the expected squared error as
    // Y^2 + E[m^2] - 2 Y E[m] in a fixed order, so on (near-)constant responses the terms cancel
    // to a rounding residual that may be slightly negative: allow a few ulps of max y^2.
    double floor = 0.0;
    if (e.takes_p()) {
      double top = 0.0;
      for (std::size_t i = 0; i < static_cast<std::size_t>(q.n); ++i)
        top = std::fmax(top, q.responses[i] * q.responses[i]);
      // Squares of responses below about 1e-154 are subnormal in double, where each rounding
      // is off by up to the smallest subnormal rather than by a relative ulp: allow a few.
      floor = -64.0 * 0x1.0p-52 * top - 64.0 * std::numeric_limits<double>::denorm_min();
    }
    if (!(out.risk() >= floor) || !std::isfinite(out.risk()))
      fail(e, form, "risk not finite or negative");
    for (double v : errors)
      if (!(v >= floor) || !std::isfinite(v)) fail(e, form, "error not finite or negative");
  }
}

// C(k + p - 2, k - 1), the neighbour subsets a weighted leave-p-out vote may count (capped).
double subsets(int k, int p) {
  if (k < 2 || p < 1 || k > 1000 || p > 1000) return 0.0;
  double c = 1.0;
  for (int i = 1; i <= k - 1; ++i) c = c * (p - 1 + i) / i;
  return c;
}

void call_one(const Export& e, const Decoded& q) {
  if (e.family == Family::bootstrap && q.n > 8) return;
  if (e.family == Family::leave_p_out && e.classifier() && (e.weights || e.power) &&
      subsets(q.k, q.p) > 1716)
    return;
  const int n = q.n;
  const int k_cells = q.k < 0 ? 0 : (q.k > n ? n : q.k);
  Outputs out(e, n, k_cells);
  mirtolan_test::Args a;
  a.x = q.x.data();
  a.y = e.classifier()
            ? q.labels.data()
            : (e.responses == Responses::values ? q.responses.data() : nullptr);
  a.w = e.weights ? q.w.data() : nullptr;
  a.n = q.n;
  a.d = q.d;
  a.k = q.k;
  a.p = q.p;
  a.power = q.power;
  a.epsilon = q.epsilon;
  out.fill_pointers(a);

  std::vector<unsigned char> first;
  int first_status = -1;
  for (bool legacy : {false, true}) {
    const char* form = legacy ? "legacy" : "checked";
    out.reset();
    const int st = mirtolan_test::call_export(e, a, legacy);
    const std::string msg = mirtolan_last_error();
    if (st < MIRTOLAN_OK || st > MIRTOLAN_INTERNAL_ERROR) fail(e, form, "status outside 0..3");
    if (st != mirtolan_last_status()) fail(e, form, "returned status differs from the channel");
    if (!out.guards_intact()) fail(e, form, "wrote outside its outputs");
    if (st == MIRTOLAN_OK) {
      if (!msg.empty()) fail(e, form, "message after a success");
      check_values(e, form, q, out);
    } else {
      if (st == MIRTOLAN_INTERNAL_ERROR) fail(e, form, "internal error");
      if (msg.rfind(e.message_name() + ": ", 0) != 0) fail(e, form, "message does not name it");
      if (!out.untouched_but_risk()) fail(e, form, "failure wrote an output");
      if (e.has_risk() && !out.risk_is_nan()) fail(e, form, "failure left *risk_out not NaN");
    }
    if (!legacy) {
      first = out.bytes();
      first_status = st;
    } else if (st != first_status || (st == MIRTOLAN_OK && out.bytes() != first)) {
      fail(e, form, "legacy and checked forms disagree");
    }
  }
}

[[noreturn]] void grid_fail(const mirtolan_test::GridCall& c, const char* what) {
  std::fprintf(stderr, "%s: %s; status %d, message \"%s\"\n", mirtolan_test::grid_function(c), what,
               mirtolan_last_status(), mirtolan_last_error());
  std::fprintf(stderr,
               "power = %.17g, rule = %d, n = %d, d = %d, nk = %d, np = %d, obs = [%d, %d), "
               "threads = %d, errors_out %s, tol = %.17g\nks =",
               c.power, c.rule, c.n, c.d, c.nk, c.np, c.obs_begin, c.obs_end, c.threads,
               c.with_errors ? "set" : "null", c.tol);
  for (int k : c.ks) std::fprintf(stderr, " %d", k);
  std::fprintf(stderr, "\nps =");
  for (int p : c.ps) std::fprintf(stderr, " %d", p);
  std::fprintf(stderr, "\n");
  print_values("x", c.x, c.n > 0 && c.d > 0 ? static_cast<std::size_t>(c.n) * c.d : 0);
  print_values("y", c.y, c.n > 0 ? static_cast<std::size_t>(c.n) : 0);
  std::abort();
}

// The grid call: status and message as for the exports (a failure writes nothing at all); a
// success writes finite values in their ranges (classifier risks are shares of [0, 1] over the
// range) and the same bits as on the calling thread alone.
void call_grid(Reader& r, const Decoded& q) {
  mirtolan_test::GridCall c;
  const std::uint8_t rule = r.byte();
  const std::vector<int> rules = mirtolan_test::grid_rules();
  c.rule = (rule & 0x80) ? static_cast<std::int8_t>(rule) : rules[rule % rules.size()];
  c.weighted = (rule & 0x80) ? (rule & 1u) != 0 : mirtolan_test::grid_weighted_rule(c.rule);
  const std::uint8_t bk = r.byte(), bp = r.byte();
  c.nk = bk == 0 ? 1 : (bk % 5) - 1;
  c.np = bp == 0 ? 1 : (bp % 5) - 1;
  for (int i = 0; i < 3; ++i) {
    const std::uint8_t b = r.byte();
    c.ks.push_back(b == 0 ? q.k : small_or_extreme(b));
  }
  for (int i = 0; i < 3; ++i) {
    const std::uint8_t b = r.byte();
    c.ps.push_back(b == 0 ? q.p : small_or_extreme(b));
  }
  // As many values as the call reads (at least one, so that no list is a null pointer).
  c.ks.resize(static_cast<std::size_t>(c.nk >= 1 ? c.nk : 1));
  c.ps.resize(static_cast<std::size_t>(c.np >= 1 ? c.np : 1));
  const std::uint8_t bb = r.byte(), be = r.byte(), bt = r.byte();
  c.obs_begin = bb == 0 ? 0 : (bb % 22) - 2;
  c.obs_end = be == 0 ? q.n : (be % 22) - 2;
  c.threads = bt == 0 ? 1 : (bt >= 250 ? 1024 + bt % 2 : (bt % 6) - 1);
  c.with_errors = (r.byte() & 1u) == 0;
  // One byte in four of the unweighted rules calls mirtolan_lpo_grid_tol, tol from 0 up.
  const std::uint8_t bz = r.byte();
  if (!c.weighted && bz % 4 == 1) c.tol = static_cast<double>(bz / 4) * 1e-3;
  c.n = q.n;
  c.d = q.d;
  c.x = q.x;
  const bool classifier = mirtolan_test::grid_classifier_rule(c.rule);
  c.y = classifier ? q.labels : q.responses;
  c.w = q.w;
  c.power = q.power;
  // The weighted classifiers' subset counting: as for the exports, at most 1716 subsets.
  if (c.weighted && classifier)
    for (int k : c.ks)
      for (int p : c.ps)
        if (subsets(k, p) > 1716) return;

  mirtolan_test::GridOutputs out(c);
  const int st = mirtolan_test::call_grid(c, out);
  const std::string msg = mirtolan_last_error();
  if (st < MIRTOLAN_OK || st > MIRTOLAN_INTERNAL_ERROR) grid_fail(c, "status outside 0..3");
  if (st != mirtolan_last_status()) grid_fail(c, "returned status differs from the channel");
  if (!out.guards_intact()) grid_fail(c, "wrote outside its outputs");
  if (st != MIRTOLAN_OK) {
    if (st == MIRTOLAN_INTERNAL_ERROR) grid_fail(c, "internal error");
    if (msg.rfind(std::string(mirtolan_test::grid_function(c)) + ": ", 0) != 0)
      grid_fail(c, "message does not name it");
    if (!out.untouched()) grid_fail(c, "failure wrote an output");
    return;
  }
  if (!msg.empty()) grid_fail(c, "message after a success");
  const std::size_t cells = static_cast<std::size_t>(c.nk) * static_cast<std::size_t>(c.np);
  const std::size_t span = static_cast<std::size_t>(c.obs_end - c.obs_begin);
  const std::vector<double> risks = out.risk_values(), errors = out.error_values();
  const double slack = 8 * 0x1.0p-52;
  const double share = static_cast<double>(span) / c.n;
  double top = 0.0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(c.n); ++i)
    top = std::fmax(top, c.y[i] * c.y[i]);
  // Regression values are finite while no squared response (or weight) overflows; their expanded
  // square may leave a rounding residual slightly below 0 (see the exports).
  const bool tame = classifier || (all_finite(c.y, 1e6) && (!c.weighted || all_finite(c.w, 1e6)));
  const double floor = classifier ? -slack
                                  : -64.0 * 0x1.0p-52 * top -
                                        64.0 * std::numeric_limits<double>::denorm_min();
  for (std::size_t a = 0; a < cells && tame; ++a) {
    if (!(risks[a] >= floor * share) || !std::isfinite(risks[a]))
      grid_fail(c, "risk not finite or negative");
    if (classifier && !(risks[a] <= share + slack)) grid_fail(c, "classifier risk above its share");
  }
  for (std::size_t i = 0; c.with_errors && tame && i < span * cells; ++i) {
    if (!(errors[i] >= floor) || !std::isfinite(errors[i]))
      grid_fail(c, "value not finite or negative");
    if (classifier && !(errors[i] <= 1.0 + slack)) grid_fail(c, "classifier value above 1");
  }
  if (c.threads > 1) {
    mirtolan_test::GridCall alone = c;
    alone.threads = 1;
    mirtolan_test::GridOutputs out1(alone);
    if (mirtolan_test::call_grid(alone, out1) != MIRTOLAN_OK || out1.bytes() != out.bytes())
      grid_fail(c, "result depends on the number of threads");
  }
}

[[noreturn]] void oob_fail(const mirtolan_test::OobCall& c, const char* what) {
  std::fprintf(stderr, "mirtolan_bootstrap632: %s; status %d, message \"%s\"\n", what,
               mirtolan_last_status(), mirtolan_last_error());
  std::fprintf(stderr,
               "rule = %d, n = %d, d = %d, nk = %d, threads = %d, errors_out %s\nks =", c.rule, c.n,
               c.d, c.nk, c.threads, c.with_errors ? "set" : "null");
  for (int k : c.ks) std::fprintf(stderr, " %d", k);
  std::fprintf(stderr, "\n");
  print_values("x", c.x, c.n > 0 && c.d > 0 ? static_cast<std::size_t>(c.n) * c.d : 0);
  print_values("y", c.y, c.n > 0 ? static_cast<std::size_t>(c.n) : 0);
  std::abort();
}

// The ordinary bootstrap call: status and message as for the exports (a failure writes nothing
// at all); a success writes finite, non-negative values (classifier values at most 1) and the same
// bits as on the calling thread alone.
void call_oob(Reader& r, const Decoded& q) {
  mirtolan_test::OobCall c;
  const std::uint8_t rule = r.byte();
  c.rule = (rule & 0x80) ? static_cast<std::int8_t>(rule) : rule % 2;
  const std::uint8_t bk = r.byte();
  c.nk = bk == 0 ? 1 : (bk % 5) - 1;
  for (int i = 0; i < 3; ++i) {
    const std::uint8_t b = r.byte();
    c.ks.push_back(b == 0 ? q.k : small_or_extreme(b));
  }
  c.ks.resize(static_cast<std::size_t>(c.nk >= 1 ? c.nk : 1));
  const std::uint8_t bt = r.byte();
  c.threads = bt == 0 ? 1 : (bt >= 250 ? 1024 + bt % 2 : (bt % 6) - 1);
  const std::uint8_t opt = r.byte();
  c.with_errors = (opt & 1u) == 0;
  c.n = q.n;
  c.d = q.d;
  c.x = q.x;
  const bool classifier = c.rule == MIRTOLAN_OOB_CLASSIFIER;
  c.y = classifier ? q.labels : q.responses;
  if (classifier && (opt & 2u) != 0) {
    for (std::size_t i = 0; i + 1 < c.y.size(); ++i) {
      const double v = std::fabs(q.responses[i]);
      c.y[i] = std::isfinite(v) ? std::fmod(std::floor(v), 4.0) : v;
    }
  }

  mirtolan_test::OobOutputs out(c);
  const int st = mirtolan_test::call_oob(c, out);
  const std::string msg = mirtolan_last_error();
  if (st < MIRTOLAN_OK || st > MIRTOLAN_INTERNAL_ERROR) oob_fail(c, "status outside 0..3");
  if (st != mirtolan_last_status()) oob_fail(c, "returned status differs from the channel");
  if (!out.guards_intact()) oob_fail(c, "wrote outside its outputs");
  if (st != MIRTOLAN_OK) {
    if (st == MIRTOLAN_INTERNAL_ERROR) oob_fail(c, "internal error");
    if (msg.rfind("mirtolan_bootstrap632: ", 0) != 0) oob_fail(c, "message does not name it");
    if (!out.untouched()) oob_fail(c, "failure wrote an output");
    return;
  }
  if (!msg.empty()) oob_fail(c, "message after a success");
  const double slack = 8 * 0x1.0p-52;
  // Regression values are finite while no squared response overflows.
  const bool tame = classifier || all_finite(c.y, 1e6);
  for (double v : out.estimate_values()) {
    if (!tame) break;
    if (!(v >= -slack) || !std::isfinite(v)) oob_fail(c, "estimate not finite or negative");
    if (classifier && !(v <= 1.0 + slack)) oob_fail(c, "classifier estimate above 1");
  }
  // The outputs are sized from the data held, one spare observation included: read n * nk.
  const std::vector<double> errors = out.error_values();
  for (std::size_t i = 0; i < static_cast<std::size_t>(c.n) * c.ks.size(); ++i) {
    const double v = errors[i];
    if (!tame || !c.with_errors) break;
    if (!(v >= -slack) || !std::isfinite(v)) oob_fail(c, "value not finite or negative");
    if (classifier && !(v <= 1.0 + slack)) oob_fail(c, "classifier value above 1");
  }
  if (c.threads > 1) {
    mirtolan_test::OobCall alone = c;
    alone.threads = 1;
    mirtolan_test::OobOutputs out1(alone);
    if (mirtolan_test::call_oob(alone, out1) != MIRTOLAN_OK || out1.bytes() != out.bytes())
      oob_fail(c, "result depends on the number of threads");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r(data, size);
  Decoded q;
  q.n = (r.byte() % 20) - 1;
  q.d = (r.byte() % 6) - 1;
  q.k = small_or_extreme(r.byte());
  q.p = small_or_extreme(r.byte());
  const std::uint8_t flags = r.byte();
  q.power = (flags & 8) ? r.raw() : static_cast<std::int8_t>(r.byte()) / 16.0;
  q.epsilon = (flags & 16) ? r.raw() : r.byte() / 256.0;
  const std::size_t n = q.n > 0 ? static_cast<std::size_t>(q.n) : 0;
  const std::size_t d = q.d > 0 ? static_cast<std::size_t>(q.d) : 0;
  q.x.resize(n * d + 1);  // never empty, so that x is never a null pointer
  for (std::size_t i = 0; i < n * d; ++i) q.x[i] = (flags & 4) ? r.raw() : (r.byte() % 16) / 4.0;
  q.labels.resize(n + 1);
  q.responses.resize(n + 1);
  for (std::size_t i = 0; i < n; ++i)
    q.labels[i] = (flags & 1) ? r.raw() : static_cast<double>(r.byte() & 1u);
  for (std::size_t i = 0; i < n; ++i)
    q.responses[i] = (flags & 1) ? r.raw() : (r.byte() - 128) / 8.0;
  q.w.resize(n * n + 1);
  const double inf = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < n * n; ++i) {
    if (flags & 2) {
      q.w[i] = r.raw();
    } else {
      const std::uint8_t b = r.byte();
      q.w[i] = b == 255 ? inf : (b == 254 ? -inf : b / 32.0);
    }
  }
  g_current = &q;
  for (const Export& e : mirtolan_test::all_exports()) call_one(e, q);
  call_grid(r, q);
  call_oob(r, q);
  g_current = nullptr;
  return 0;
}
