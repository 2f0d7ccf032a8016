// Adversarial inputs for every export, each with the outcome it must get: a rejection (status 1,
// a message naming the export and the argument, nothing written but NaN to *risk_out) or a defined
// result. Every call also checks the guard cells around the outputs and that the inputs are
// bit-for-bit unchanged. The table runs over the exports of support/exports_table.h.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "mirtolan.h"
#include "support/exports_table.h"
#include "support/grid_table.h"
#include "support/oob_table.h"

namespace {

using mirtolan_test::Args;
using mirtolan_test::Export;
using mirtolan_test::Family;
using mirtolan_test::Outputs;
using mirtolan_test::Problem;
using mirtolan_test::Responses;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

Problem base_problem(const Export& e) {
  if (e.family == Family::bootstrap) return mirtolan_test::make_problem(e, 8, 2, 3, 0, 5);
  return mirtolan_test::make_problem(e, 12, 2, 3, 2, 5);
}

bool any(const Export&) { return true; }
bool classifier(const Export& e) { return e.classifier(); }
bool regression(const Export& e) { return e.responses == Responses::values; }
bool weighted(const Export& e) { return e.weights; }
bool powered(const Export& e) { return e.power; }
bool lpo(const Export& e) { return e.takes_p(); }
bool not_lpo(const Export& e) { return !e.takes_p(); }
bool multiclass(const Export& e) { return e.responses == Responses::classes; }
bool binary_labels(const Export& e) { return e.responses == Responses::labels; }
// The rules whose k stops at n - 1 (the multi-class empirical rule counts the observation itself
// among its k voters and takes k = n).
bool k_below_n(const Export& e) { return !e.takes_p() && !multiclass(e); }
bool bootstrap(const Export& e) { return e.epsilon; }
bool lpo_weighted_classifier(const Export& e) { return e.takes_p() && e.weights && e.classifier(); }
bool emp_weighted(const Export& e) { return e.family == Family::empirical && e.weights; }
// The leave-p-out weighted regression expands the squared error, where an infinite weight can only
// give NaN: it rejects infinite weights. Every other weighted rule accepts them.
bool lpo_weighted_regression(const Export& e) {
  return e.takes_p() && e.weights && !e.classifier();
}
bool weighted_accepting_infinity(const Export& e) {
  return e.weights && !lpo_weighted_regression(e);
}

// Checks of a successful call.
using Check = std::function<void(const Export&, const Problem&, const Outputs&)>;

void finite_in_range(const Export& e, const Problem&, const Outputs& out) {
  if (!e.has_risk()) {
    for (double v : out.distances()) EXPECT_TRUE(std::isfinite(v) && v >= 0.0) << v;
    return;
  }
  EXPECT_TRUE(std::isfinite(out.risk())) << out.risk();
  for (double v : out.errors()) EXPECT_TRUE(std::isfinite(v) && v >= 0.0) << v;
  if (e.classifier()) {
    EXPECT_GE(out.risk(), 0.0);
    EXPECT_LE(out.risk(), 1.0);
    for (double v : out.errors()) EXPECT_LE(v, 1.0);
  }
}
void succeeds(const Export&, const Problem&, const Outputs&) {}

// One observation sets the class or the value of every other: no error at all.
void zero_risk(const Export& e, const Problem&, const Outputs& out) {
  if (e.classifier()) {
    EXPECT_EQ(out.risk(), 0.0);
    for (double v : out.errors()) EXPECT_EQ(v, 0.0);
  } else {
    // Weighted means and closed forms of constant responses may leave rounding residuals.
    EXPECT_LE(std::fabs(out.risk()), 1e-12);
    for (double v : out.errors()) EXPECT_LE(std::fabs(v), 1e-12);
  }
}

// The message part of a rejection, where "{n}" and "{n - 1}" stand for the call's n.
std::string message_part(const char* part, const Problem& q) {
  std::string s = part;
  // In 64 bits: rows such as NMin set n = INT_MIN, where n - 1 would overflow an int.
  const std::pair<const char*, long long> keys[] = {{"{n - 1}", q.n - 1LL}, {"{n}", q.n}};
  for (const auto& key : keys) {
    const std::string k = key.first;
    for (std::size_t at = s.find(k); at != std::string::npos; at = s.find(k))
      s.replace(at, k.size(), std::to_string(key.second));
  }
  return s;
}

struct Case {
  const char* name;
  bool (*applies)(const Export&);
  std::function<void(const Export&, Problem&)> prepare;
  const char* rejected_with;  // message part of a rejection; nullptr: the call must succeed
  Check check;
};

std::vector<Case> cases() {
  return {
      // Coordinates.
      {"NaNCoordinate", any, [](const Export&, Problem& q) { q.x[3] = kNaN; },
       "x[3] = nan (observation 1, coordinate 1) is not finite", nullptr},
      {"InfiniteCoordinate", any, [](const Export&, Problem& q) { q.x[0] = -kInf; },
       "x[0] = -inf (observation 0, coordinate 0) is not finite", nullptr},
      {"SquaredDifferenceOverflows", any,
       [](const Export&, Problem& q) {
         q.x[0] = 1e308;
         q.x[static_cast<std::size_t>(q.d)] = -1e308;
       },
       "overflow", nullptr},
      {"SumOfSquaresOverflows", any,
       [](const Export&, Problem& q) {
         // Each squared coordinate difference is finite; their sum is not.
         q.x[0] = 1e154;
         q.x[1] = 1e154;
         q.x[2] = -1e154;
         q.x[3] = -1e154;
       },
       "overflow", nullptr},
      // Distinct doubles near 1e308 differ by at least 2e292, whose square overflows; a
      // coordinate equal to 1e308 everywhere and a spread of 1e153 do not.
      {"CoordinateAt1e308Everywhere", any,
       [](const Export&, Problem& q) {
         for (std::size_t i = 0; i < q.x.size(); i += static_cast<std::size_t>(q.d)) q.x[i] = 1e308;
       },
       nullptr, finite_in_range},
      {"SpreadOf1e153", any,
       [](const Export&, Problem& q) {
         for (double& v : q.x) v *= 1e153;
       },
       nullptr, finite_in_range},
      {"AllObservationsIdentical", any,
       [](const Export&, Problem& q) {
         for (double& v : q.x) v = 0.25;
       },
       nullptr,
       [](const Export& e, const Problem& q, const Outputs& out) {
         finite_in_range(e, q, out);
         for (double v : out.distances()) EXPECT_EQ(v, 0.0);
       }},
      {"DenormalCoordinates", any,
       [](const Export&, Problem& q) {
         for (double& v : q.x) v *= 1e-310;
       },
       nullptr, finite_in_range},
      // Responses.
      // Classifiers read labels, the regressions finite responses: one row of each name applies
      // to an export, with its own message.
      {"NaNResponse", classifier, [](const Export&, Problem& q) { q.y[2] = kNaN; },
       "y[2] = nan is not a class label", nullptr},
      {"NaNResponse", regression, [](const Export&, Problem& q) { q.y[2] = kNaN; },
       "y[2] = nan is not finite", nullptr},
      {"InfiniteResponse", classifier, [](const Export&, Problem& q) { q.y[1] = kInf; },
       "y[1] = inf is not a class label", nullptr},
      {"InfiniteResponse", regression, [](const Export&, Problem& q) { q.y[1] = kInf; },
       "y[1] = inf is not finite", nullptr},
      {"MinusInfiniteResponse", regression, [](const Export&, Problem& q) { q.y[3] = -kInf; },
       "y[3] = -inf is not finite", nullptr},
      {"LabelNotZeroOrOne", classifier, [](const Export&, Problem& q) { q.y[4] = 0.5; },
       "y[4] = 0.5 is not a class label", nullptr},
      {"LabelTwo", binary_labels, [](const Export&, Problem& q) { q.y[5] = 2.0; },
       "y[5] = 2 is not a class label", nullptr},
      {"LabelTwoIsAClass", multiclass, [](const Export&, Problem& q) { q.y[4] = 2.0; }, nullptr,
       finite_in_range},
      {"LabelNegative", multiclass, [](const Export&, Problem& q) { q.y[2] = -1.0; },
       "y[2] = -1 is not a class label", nullptr},
      {"LabelAtN", multiclass, [](const Export&, Problem& q) { q.y[1] = static_cast<double>(q.n); },
       "y[1] = {n} is not a class label", nullptr},
      {"NegativeZeroLabelIsZero", classifier, [](const Export&, Problem& q) { q.y[0] = -0.0; },
       nullptr, finite_in_range},
      {"SingleClass", classifier,
       [](const Export&, Problem& q) {
         for (double& v : q.y) v = 1.0;
       },
       nullptr, zero_risk},
      {"ConstantResponse", regression,
       [](const Export& e, Problem& q) {
         for (double& v : q.y) v = 1.0;
         // Weights 1 make the weighted rules predict the constant too (the matrix form of the
         // leave-p-out regression does not normalise, so it gets 1/k).
         for (double& v : q.w) v = e.takes_p() ? 1.0 / q.k : 1.0;
       },
       nullptr, zero_risk},
      {"HugeResponses", regression,
       [](const Export&, Problem& q) {
         for (std::size_t i = 0; i < q.y.size(); ++i) q.y[i] = (i % 2 ? 1e300 : -1e300);
       },
       nullptr, succeeds},  // squared residuals overflow to infinity: a result, not a rejection
      // Weights.
      {"NaNWeight", weighted_accepting_infinity, [](const Export&, Problem& q) { q.w[5] = kNaN; },
       "w[5] is NaN", nullptr},
      {"NaNWeight", lpo_weighted_regression, [](const Export&, Problem& q) { q.w[5] = kNaN; },
       "w[5] = nan is not finite", nullptr},
      {"InfiniteWeightsStillGiveFiniteRisks", lpo_weighted_classifier,
       [](const Export&, Problem& q) {
         for (std::size_t i = 0; i < q.w.size(); i += 3) q.w[i] = kInf;
         for (std::size_t i = 1; i < q.w.size(); i += 7) q.w[i] = -kInf;
       },
       nullptr, finite_in_range},
      {"AllWeightsZeroTieEveryVote", lpo_weighted_classifier,
       [](const Export&, Problem& q) {
         for (double& v : q.w) v = 0.0;
       },
       nullptr,
       [](const Export&, const Problem&, const Outputs& out) {
         EXPECT_EQ(out.risk(), 0.5);
         for (double v : out.errors()) EXPECT_EQ(v, 0.5);
       }},
      {"AllWeightsZeroGiveNaNShares", emp_weighted,
       [](const Export&, Problem& q) {
         for (double& v : q.w) v = 0.0;
       },
       nullptr,
       [](const Export& e, const Problem&, const Outputs& out) {
         for (double v : out.errors()) EXPECT_TRUE(std::isnan(v)) << v;
         // A NaN share counts neither as an error nor as a tie; a NaN residual spreads.
         if (e.classifier()) {
           EXPECT_EQ(out.risk(), 0.0);
         } else {
           EXPECT_TRUE(std::isnan(out.risk()));
         }
       }},
      {"NegativeAndInfiniteWeights", weighted_accepting_infinity,
       [](const Export&, Problem& q) {
         for (std::size_t i = 0; i < q.w.size(); ++i) q.w[i] = (i % 5 == 0 ? -kInf : -q.w[i]);
       },
       nullptr, succeeds},
      {"InfiniteWeightRejectedByRegression", lpo_weighted_regression,
       [](const Export&, Problem& q) { q.w[7] = -kInf; }, "w[7] = -inf is not finite", nullptr},
      // Powers.
      {"NaNPower", powered, [](const Export&, Problem& q) { q.power = kNaN; }, "power is NaN",
       nullptr},
      {"InfinitePower", powered, [](const Export&, Problem& q) { q.power = kInf; }, "power = inf",
       nullptr},
      {"PowerBeyondInt", powered, [](const Export&, Problem& q) { q.power = -1e300; }, "power",
       nullptr},
      {"NegativePower", powered, [](const Export&, Problem& q) { q.power = -3.7; }, nullptr,
       finite_in_range},
      {"LargePowerOverflowsWeights", powered, [](const Export&, Problem& q) { q.power = 400.0; },
       nullptr, succeeds},
      // Bootstrap tolerance.
      {"NaNEpsilon", bootstrap, [](const Export&, Problem& q) { q.epsilon = kNaN; },
       "epsilon = nan must be at least 0 and below 1", nullptr},
      {"NegativeEpsilon", bootstrap, [](const Export&, Problem& q) { q.epsilon = -0.25; },
       "epsilon = -0.25 must be at least 0 and below 1", nullptr},
      {"EpsilonOne", bootstrap, [](const Export&, Problem& q) { q.epsilon = 1.0; },
       "epsilon = 1 must be at least 0 and below 1", nullptr},
      {"EpsilonJustBelowOne", bootstrap,
       [](const Export&, Problem& q) { q.epsilon = std::nextafter(1.0, 0.0); }, nullptr,
       finite_in_range},
      // k and p at and beyond their limits.
      {"KIsNMinus1", not_lpo, [](const Export&, Problem& q) { q.k = q.n - 1; }, nullptr,
       finite_in_range},
      {"KIsN", k_below_n, [](const Export&, Problem& q) { q.k = q.n; },
       "k = {n} must be between 1 and n - 1 = {n - 1}", nullptr},
      {"KIsNEveryObservationVotes", multiclass, [](const Export&, Problem& q) { q.k = q.n; },
       nullptr, finite_in_range},
      {"KIsNPlus1", multiclass, [](const Export&, Problem& q) { q.k = q.n + 1; }, "k = 13",
       nullptr},
      {"KPlusPIsN", lpo,
       [](const Export&, Problem& q) {
         q.p = 3;
         q.k = q.n - 3;
       },
       nullptr, finite_in_range},
      {"KIsNMinus1WithP1", lpo,
       [](const Export&, Problem& q) {
         q.p = 1;
         q.k = q.n - 1;
       },
       nullptr, finite_in_range},
      {"KPlusPIsNPlus1", lpo,
       [](const Export&, Problem& q) {
         q.p = 3;
         q.k = q.n - 2;
       },
       "k + p - 1 = {n} exceeds n - 1 = {n - 1}", nullptr},
      // Without p, k is checked against its whole range at once.
      {"KZero", lpo, [](const Export&, Problem& q) { q.k = 0; }, "k = 0 must be at least 1",
       nullptr},
      {"KZero", k_below_n, [](const Export&, Problem& q) { q.k = 0; },
       "k = 0 must be between 1 and n - 1 = {n - 1}", nullptr},
      {"KZero", multiclass, [](const Export&, Problem& q) { q.k = 0; },
       "k = 0 must be between 1 and n = {n}", nullptr},
      {"KNegative", any, [](const Export&, Problem& q) { q.k = -4; }, "k = -4", nullptr},
      {"KMin", any, [](const Export&, Problem& q) { q.k = INT_MIN; }, "k = ", nullptr},
      {"KMax", any, [](const Export&, Problem& q) { q.k = INT_MAX; }, "k", nullptr},
      {"PZero", lpo, [](const Export&, Problem& q) { q.p = 0; }, "p = 0 must be at least 1",
       nullptr},
      {"PNegative", lpo, [](const Export&, Problem& q) { q.p = -1; }, "p = -1", nullptr},
      {"PMin", lpo, [](const Export&, Problem& q) { q.p = INT_MIN; }, "p = ", nullptr},
      {"PMaxOverflowsKPlusP", lpo, [](const Export&, Problem& q) { q.p = INT_MAX; }, "k + p - 1",
       nullptr},
      // n and d.
      {"NZero", any, [](const Export&, Problem& q) { q.n = 0; }, "n = 0 must be at least 2",
       nullptr},
      {"NOne", any, [](const Export&, Problem& q) { q.n = 1; }, "n = 1 must be at least 2",
       nullptr},
      {"NNegative", any, [](const Export&, Problem& q) { q.n = -7; }, "n = -7 must be at least 2",
       nullptr},
      {"NMin", any, [](const Export&, Problem& q) { q.n = INT_MIN; }, "n = ", nullptr},
      {"DZero", any, [](const Export&, Problem& q) { q.d = 0; }, "d = 0 must be at least 1",
       nullptr},
      {"DNegative", any, [](const Export&, Problem& q) { q.d = -2; }, "d = -2", nullptr},
      {"NTimesDBeyondMemory", any,
       [](const Export&, Problem& q) {
         q.n = INT_MAX;
         q.d = INT_MAX;
       },
       "n * d = 4611686014132420609 elements is too large for memory arithmetic", nullptr},
      // The weight matrix of n = INT_MAX observations cannot exist: rejected before w is read.
      {"NTimesNBeyondMemory", weighted,
       [](const Export&, Problem& q) {
         q.n = INT_MAX;
         q.d = 1;
         q.k = 1;
         q.p = 1;
       },
       "n * n = 4611686014132420609 elements is too large for memory arithmetic", nullptr},
  };
}

// Bit-for-bit equality of two input copies (NaN included).
bool same_bytes(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

struct Row {
  Export e;
  Case c;
};

std::vector<Row> rows() {
  std::vector<Row> r;
  for (const Export& e : mirtolan_test::all_exports())
    for (const Case& c : cases())
      if (c.applies(e)) r.push_back({e, c});
  return r;
}

void PrintTo(const Row& r, std::ostream* os) { *os << r.e.name << "/" << r.c.name; }

class Adversarial : public ::testing::TestWithParam<Row> {};

TEST_P(Adversarial, GetsItsOutcome) {
  const Export& e = GetParam().e;
  const Case& c = GetParam().c;
  Problem q = base_problem(e);
  // Outputs are sized for the data actually held, never for a size the call must reject.
  const int held_n = q.n;
  c.prepare(e, q);
  const Problem original = q;
  const int cells_k = q.k >= 1 && q.k < held_n ? q.k : 1;
  for (bool legacy : {false, true}) {
    Outputs out(e, held_n, cells_k);
    const Args a = out.args(q);
    const int st = mirtolan_test::call_export(e, a, legacy);
    const std::string msg = mirtolan_last_error();
    SCOPED_TRACE(legacy ? "legacy" : "checked");
    EXPECT_TRUE(out.guards_intact());
    EXPECT_TRUE(same_bytes(q.x, original.x));
    EXPECT_TRUE(same_bytes(q.y, original.y));
    EXPECT_TRUE(same_bytes(q.w, original.w));
    if (c.rejected_with != nullptr) {
      EXPECT_EQ(st, MIRTOLAN_INVALID_ARGUMENT) << msg;
      EXPECT_EQ(msg.rfind(e.message_name() + ": ", 0), 0u) << msg;
      EXPECT_NE(msg.find(message_part(c.rejected_with, q)), std::string::npos) << msg;
      EXPECT_TRUE(out.untouched_but_risk());
      if (e.has_risk()) {
        EXPECT_TRUE(out.risk_is_nan());
      }
    } else {
      ASSERT_EQ(st, MIRTOLAN_OK) << msg;
      EXPECT_EQ(msg, "");
      c.check(e, q, out);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllExports, Adversarial, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.e.name) + "_" + info.param.c.name;
                         });

// Null pointers in every position, of both forms: rejected, named, nothing written.
struct NullRow {
  Export e;
  std::string which;
  unsigned scalar_mask;  // legacy scalar pointer; 0 for an array pointer
};

std::vector<NullRow> null_rows() {
  std::vector<NullRow> r;
  for (const Export& e : mirtolan_test::all_exports()) {
    for (const char* p : e.pointers()) r.push_back({e, p, 0});
    for (const auto& s : e.scalars()) r.push_back({e, s.first, s.second});
  }
  return r;
}

void PrintTo(const NullRow& r, std::ostream* os) { *os << r.e.name << "/" << r.which; }

class NullPointer : public ::testing::TestWithParam<NullRow> {};

TEST_P(NullPointer, IsRejectedByName) {
  const NullRow& r = GetParam();
  const Problem q = base_problem(r.e);
  for (bool legacy : {false, true}) {
    if (r.scalar_mask != 0 && !legacy) continue;  // the checked twin takes scalars by value
    SCOPED_TRACE(legacy ? "legacy" : "checked");
    Outputs out(r.e, q.n, q.k);
    Args a = out.args(q);
    if (r.scalar_mask == 0) a = mirtolan_test::with_null(a, r.which);
    const int st = mirtolan_test::call_export(r.e, a, legacy, r.scalar_mask);
    const std::string msg = mirtolan_last_error();
    EXPECT_EQ(st, MIRTOLAN_INVALID_ARGUMENT) << msg;
    EXPECT_EQ(msg, r.e.message_name() + ": " + r.which + " is a null pointer");
    EXPECT_TRUE(out.guards_intact());
    EXPECT_TRUE(out.untouched_but_risk());
    if (r.e.has_risk() && r.which != "risk_out") {
      EXPECT_TRUE(out.risk_is_nan());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllExports, NullPointer, ::testing::ValuesIn(null_rows()),
                         [](const ::testing::TestParamInfo<NullRow>& info) {
                           return std::string(info.param.e.name) + "_" + info.param.which;
                         });

// n large enough that n * n overflows 32-bit arithmetic (50,000^2 > 2^31): the exports that need
// no n * n storage simply run (the bootstrap rejects n > 8196), at k = 1 (and p = 1) on points 0,
// 1, 2, ... of a line, where observation i's nearest neighbours are i - 1 and i + 1 at distance 1.
class LargeN : public ::testing::TestWithParam<Export> {};

TEST_P(LargeN, FiftyThousandObservationsRun) {
  const Export& e = GetParam();
  if (e.weights) {
    // A 50,000 x 50,000 weight matrix is 20 GB of doubles, more than a CI machine has; the size
    // check that guards it is NTimesNBeyondMemory, and the arithmetic on n * n is the same.
    GTEST_SKIP() << e.name << " reads an n * n weight matrix (20 GB at n = 50,000)";
  }
  const int n = 50000;
  Problem q = mirtolan_test::make_problem(e, n, 1, 1, 1, 9);
  for (int i = 0; i < n; ++i)
    q.x[static_cast<std::size_t>(i)] = static_cast<double>((i * 7919) % n);
  Outputs out(e, n, 1);
  const Args a = out.args(q);
  if (e.family == Family::bootstrap) {
    // The number of bootstrap samples leaves the extended range beyond n = 8196: rejected.
    EXPECT_EQ(e.checked(a), MIRTOLAN_INVALID_ARGUMENT);
    EXPECT_NE(std::string(mirtolan_last_error()).find("n = 50000"), std::string::npos)
        << mirtolan_last_error();
    EXPECT_TRUE(out.untouched_but_risk());
    EXPECT_TRUE(out.risk_is_nan());
    return;
  }
  ASSERT_EQ(e.checked(a), MIRTOLAN_OK) << mirtolan_last_error();
  EXPECT_TRUE(out.guards_intact());
  if (e.family == Family::index) {
    const std::vector<int> idx = out.indices();
    const std::vector<double> dist = out.distances();
    for (int i = 0; i < n; ++i) {
      const std::size_t u = static_cast<std::size_t>(i);
      ASSERT_EQ(dist[u], 1.0) << i;
      ASSERT_EQ(std::fabs(q.x[static_cast<std::size_t>(idx[u] - 1)] - q.x[u]), 1.0) << i;
    }
  } else {
    finite_in_range(e, q, out);
  }
}

INSTANTIATE_TEST_SUITE_P(AllExports, LargeN, ::testing::ValuesIn(mirtolan_test::all_exports()),
                         [](const ::testing::TestParamInfo<Export>& info) {
                           return std::string(info.param.name);
                         });

// mirtolan_lpo_grid and mirtolan_lpo_grid_weighted: the same kind of table for their own
// arguments (rule, the k and p lists, the range of observations, threads), for every rule, each
// case with its outcome. A rejection writes nothing at all (the grid has no *risk_out to set to
// NaN); a success writes inside its outputs.
using mirtolan_test::GridCall;
using mirtolan_test::GridOutputs;

struct GridCase {
  const char* name;
  std::function<void(GridCall&)> prepare;
  const char* rejected_with;  // message part of a rejection; nullptr: the call must succeed
  std::function<void(const GridCall&, const GridOutputs&)> check;
};

// Classifier risks are means of probabilities over a range: within [0, (end - begin) / n] (with a
// few ulps); regression values are finite (their rounding residual may be slightly negative).
void grid_values_sound(const GridCall& c, const GridOutputs& out) {
  const double slack = 8 * 0x1.0p-52;
  const double share = static_cast<double>(c.obs_end - c.obs_begin) / c.n;
  for (double r : out.risk_values()) {
    EXPECT_TRUE(std::isfinite(r)) << r;
    if (mirtolan_test::grid_classifier_rule(c.rule)) {
      EXPECT_GE(r, -slack);
      EXPECT_LE(r, share + slack);
    }
  }
  if (!c.with_errors) return;
  for (double v : out.error_values()) {
    EXPECT_TRUE(std::isfinite(v)) << v;
    if (mirtolan_test::grid_classifier_rule(c.rule)) {
      EXPECT_GE(v, -slack);
      EXPECT_LE(v, 1.0 + slack);
    }
  }
}

void grid_zero_risk(const GridCall& c, const GridOutputs& out) {
  // The matrix-weighted regression does not normalise its weights: no zero risk to expect.
  if (c.rule == MIRTOLAN_GRID_P_REGRESSION) return grid_values_sound(c, out);
  for (double r : out.risk_values()) EXPECT_LE(std::fabs(r), 1e-12) << r;
  for (double v : out.error_values()) EXPECT_LE(std::fabs(v), 1e-12) << v;
}

std::vector<GridCase> grid_cases() {
  return {
      // Each function rejects the other's rules.
      {"RuleOfTheOtherFunction", [](GridCall& c) { c.rule = c.weighted ? 1 : 2; },
       "rule = ", nullptr},
      {"RuleNegative", [](GridCall& c) { c.rule = -1; }, "rule = -1", nullptr},
      {"NullX", [](GridCall& c) { c.null_pointer = "x"; }, "x is a null pointer", nullptr},
      {"NullY", [](GridCall& c) { c.null_pointer = "y"; }, "y is a null pointer", nullptr},
      {"NullKs", [](GridCall& c) { c.null_pointer = "ks"; }, "ks is a null pointer", nullptr},
      {"NullPs", [](GridCall& c) { c.null_pointer = "ps"; }, "ps is a null pointer", nullptr},
      {"NullRisks", [](GridCall& c) { c.null_pointer = "risks_out"; },
       "risks_out is a null pointer", nullptr},
      {"NullErrorsIsAllowed", [](GridCall& c) { c.with_errors = false; }, nullptr,
       [](const GridCall& c, const GridOutputs& out) {
         grid_values_sound(c, out);
         EXPECT_TRUE(out.errors_untouched());
       }},
      {"NaNCoordinate", [](GridCall& c) { c.x[5] = kNaN; }, "x[5]", nullptr},
      {"InfiniteCoordinate", [](GridCall& c) { c.x[0] = kInf; }, "x[0]", nullptr},
      {"SquaredDifferenceOverflows",
       [](GridCall& c) {
         c.x[0] = 1e308;
         c.x[static_cast<std::size_t>(c.d)] = -1e308;
       },
       "overflow", nullptr},
      {"NaNResponse", [](GridCall& c) { c.y[3] = kNaN; }, "y[3]", nullptr},
      {"InfiniteResponse", [](GridCall& c) { c.y[1] = -kInf; }, "y[1]", nullptr},
      {"AllObservationsIdentical",
       [](GridCall& c) {
         for (double& v : c.x) v = 0.5;
       },
       nullptr, grid_values_sound},
      {"ConstantResponses",
       [](GridCall& c) {
         for (double& v : c.y) v = 1.0;
       },
       nullptr, grid_zero_risk},
      {"NZero", [](GridCall& c) { c.n = 0; }, "n = 0", nullptr},
      {"NOne", [](GridCall& c) { c.n = 1; }, "n = 1", nullptr},
      {"NMin", [](GridCall& c) { c.n = INT_MIN; }, "n = ", nullptr},
      {"DZero", [](GridCall& c) { c.d = 0; }, "d = 0", nullptr},
      {"NTimesDBeyondMemory",
       [](GridCall& c) {
         c.n = INT_MAX;
         c.d = INT_MAX;
       },
       "n * d = 4611686014132420609 elements is too large for memory arithmetic", nullptr},
      {"NkZero", [](GridCall& c) { c.nk = 0; }, "nk = 0", nullptr},
      {"NpNegative", [](GridCall& c) { c.np = -3; }, "np = -3", nullptr},
      {"NkBeyondN", [](GridCall& c) { c.nk = c.n + 1; }, "nk = ", nullptr},
      {"KZero", [](GridCall& c) { c.ks[1] = 0; }, "k = 0", nullptr},
      {"KMin", [](GridCall& c) { c.ks[0] = INT_MIN; }, "k = ", nullptr},
      {"KMaxOverflowsKPlusP", [](GridCall& c) { c.ks[2] = INT_MAX; }, "k + p - 1", nullptr},
      {"PZero", [](GridCall& c) { c.ps[0] = 0; }, "p = 0", nullptr},
      {"KPlusPIsNPlus1", [](GridCall& c) { c.ps[1] = c.n - c.ks[0] + 1; }, "k + p - 1", nullptr},
      {"KPlusPIsN",
       [](GridCall& c) {
         c.ks = {1, c.n - 2};
         c.ps = {2};
         c.nk = 2;
         c.np = 1;
       },
       nullptr, grid_values_sound},
      {"RepeatedAndUnsortedValues",
       [](GridCall& c) {
         c.ks = {3, 1, 3};
         c.ps = {2, 2, 1};
         c.nk = 3;
         c.np = 3;
       },
       nullptr,
       [](const GridCall& c, const GridOutputs& out) {
         grid_values_sound(c, out);
         const std::vector<double> r = out.risk_values();
         // Cells (k = 3, p = 2) at (0, 0), (0, 1), (2, 0), (2, 1) hold the same value.
         EXPECT_TRUE(r[0] == r[1] && r[0] == r[6] && r[0] == r[7]);
       }},
      {"ObsBeginNegative", [](GridCall& c) { c.obs_begin = -1; }, "obs_begin = -1", nullptr},
      {"ObsEndBeyondN", [](GridCall& c) { c.obs_end = c.n + 1; }, "obs_end = ", nullptr},
      {"ObsEndBeforeBegin",
       [](GridCall& c) {
         c.obs_begin = 5;
         c.obs_end = 4;
       },
       "obs_end = 4", nullptr},
      {"EmptyRangeGivesZero",
       [](GridCall& c) {
         c.obs_begin = 7;
         c.obs_end = 7;
       },
       nullptr,
       [](const GridCall&, const GridOutputs& out) {
         for (double r : out.risk_values()) EXPECT_EQ(r, 0.0);
       }},
      {"LastObservationOnly", [](GridCall& c) { c.obs_begin = c.n - 1; }, nullptr,
       grid_values_sound},
      {"ThreadsZero", [](GridCall& c) { c.threads = 0; }, "threads = 0", nullptr},
      {"ThreadsMin", [](GridCall& c) { c.threads = INT_MIN; }, "threads = ", nullptr},
      {"Threads1025", [](GridCall& c) { c.threads = 1025; }, "threads = 1025", nullptr},
      // More workers than observations: as many as there are observations run.
      {"Threads1024", [](GridCall& c) { c.threads = 1024; }, nullptr, grid_values_sound},
  };
}

struct GridRow {
  int rule;
  GridCase c;
  double tol;  // below 0: mirtolan_lpo_grid(_weighted); else mirtolan_lpo_grid_tol
};

// Every rule through its grid function, and the unweighted ones through mirtolan_lpo_grid_tol too.
std::vector<GridRow> grid_rows() {
  std::vector<GridRow> r;
  for (int rule : mirtolan_test::grid_rules()) {
    for (const GridCase& c : grid_cases()) r.push_back({rule, c, -1.0});
    const double tol = mirtolan_test::grid_tolerance_for(rule);
    if (tol >= 0.0)
      for (const GridCase& c : grid_cases()) r.push_back({rule, c, tol});
  }
  return r;
}

std::string grid_row_name(const GridRow& r) {
  return std::string(mirtolan_test::grid_rule_name(r.rule)) + (r.tol >= 0.0 ? "_tol" : "");
}

void PrintTo(const GridRow& r, std::ostream* os) { *os << grid_row_name(r) << "/" << r.c.name; }

class GridAdversarial : public ::testing::TestWithParam<GridRow> {};

TEST_P(GridAdversarial, GetsItsOutcome) {
  const GridRow& row = GetParam();
  GridCall c = mirtolan_test::make_grid_call(row.rule, 12, 2, {3, 1, 2}, {2, 1}, 2, 7);
  c.tol = row.tol;
  row.c.prepare(c);
  const GridCall original = c;
  // Sized from the k and p lists held and the range clamped to [0, n]: never from a count the
  // call must reject.
  GridOutputs out(c);
  const int st = mirtolan_test::call_grid(c, out);
  const std::string msg = mirtolan_last_error();
  EXPECT_TRUE(out.guards_intact());
  EXPECT_TRUE(same_bytes(c.x, original.x));
  EXPECT_TRUE(same_bytes(c.y, original.y));
  EXPECT_TRUE(c.ks == original.ks && c.ps == original.ps);
  if (row.c.rejected_with != nullptr) {
    EXPECT_EQ(st, MIRTOLAN_INVALID_ARGUMENT) << msg;
    EXPECT_EQ(mirtolan_last_status(), MIRTOLAN_INVALID_ARGUMENT);
    EXPECT_EQ(msg.rfind(std::string(mirtolan_test::grid_function(c)) + ": ", 0), 0u) << msg;
    EXPECT_NE(msg.find(row.c.rejected_with), std::string::npos) << msg;
    EXPECT_TRUE(out.untouched());
  } else {
    ASSERT_EQ(st, MIRTOLAN_OK) << msg;
    EXPECT_EQ(msg, "");
    row.c.check(c, out);
  }
}

INSTANTIATE_TEST_SUITE_P(Grid, GridAdversarial, ::testing::ValuesIn(grid_rows()),
                         [](const ::testing::TestParamInfo<GridRow>& info) {
                           return grid_row_name(info.param) + "_" + info.param.c.name;
                         });

// n = 50,000 (n * n beyond 32 bits) on a line, as for the exports, with two grid workers: runs.
// The weighted grid is left out: two of its rules read an n * n matrix (20 GB here).
TEST(GridLargeN, FiftyThousandObservationsRun) {
  for (int rule :
       {MIRTOLAN_GRID_NP_BINAIRE, MIRTOLAN_GRID_NP_REGRESSION, MIRTOLAN_GRID_NP_MULTICLASS}) {
    const int n = 50000;
    GridCall c = mirtolan_test::make_grid_call(rule, n, 1, {1, 2}, {1, 2}, 2, 9);
    for (int i = 0; i < n; ++i)
      c.x[static_cast<std::size_t>(i)] = static_cast<double>((i * 7919) % n);
    GridOutputs out(c);
    ASSERT_EQ(mirtolan_test::call_grid(c, out), MIRTOLAN_OK) << mirtolan_last_error();
    EXPECT_TRUE(out.guards_intact());
    grid_values_sound(c, out);
  }
}

// mirtolan_bootstrap632: the same kind of table for its arguments (rule, labels of any number of
// classes, the k list, threads), for both rules. A rejection writes nothing at all; a success
// writes every estimate and, when asked, every value.
using mirtolan_test::OobCall;
using mirtolan_test::OobOutputs;

struct OobCase {
  const char* name;
  std::function<void(OobCall&)> prepare;
  const char* rejected_with;  // message part of a rejection; nullptr: the call must succeed
  std::function<void(const OobCall&, const OobOutputs&)> check;
};

// Classifier losses are probabilities (every estimate in [0, 1], with a few ulps); regression
// values are finite and not negative; .632 lies between err and Err(1).
void oob_values_sound(const OobCall& c, const OobOutputs& out) {
  const double slack = 8 * 0x1.0p-52;
  const bool cls = c.rule == MIRTOLAN_OOB_CLASSIFIER;
  const std::vector<double> e = out.estimate_values();
  for (std::size_t a = 0; a < c.ks.size(); ++a) {
    for (int j = 0; j < 5; ++j) {
      const double v = e[a * 5 + static_cast<std::size_t>(j)];
      EXPECT_TRUE(std::isfinite(v)) << v;
      EXPECT_GE(v, -slack);
      if (cls) {
        EXPECT_LE(v, 1.0 + slack);
      }
    }
    const double lo = std::min(e[a * 5], e[a * 5 + 1]), hi = std::max(e[a * 5], e[a * 5 + 1]);
    EXPECT_GE(e[a * 5 + 3], lo - slack);
    EXPECT_LE(e[a * 5 + 3], hi + slack);
  }
  if (!c.with_errors) return;
  for (double v : out.error_values()) {
    EXPECT_TRUE(std::isfinite(v)) << v;
    EXPECT_GE(v, -slack);
    if (cls) {
      EXPECT_LE(v, 1.0 + slack);
    }
  }
}

void oob_zero(const OobCall& c, const OobOutputs& out) {
  oob_values_sound(c, out);
  for (double v : out.estimate_values()) EXPECT_LE(std::fabs(v), 1e-12) << v;
  for (double v : out.error_values()) EXPECT_LE(std::fabs(v), 1e-12) << v;
}

std::vector<OobCase> oob_cases() {
  return {
      {"RuleTwo", [](OobCall& c) { c.rule = 2; }, "rule = 2", nullptr},
      {"RuleNegative", [](OobCall& c) { c.rule = -1; }, "rule = -1", nullptr},
      {"NullX", [](OobCall& c) { c.null_pointer = "x"; }, "x is a null pointer", nullptr},
      {"NullY", [](OobCall& c) { c.null_pointer = "y"; }, "y is a null pointer", nullptr},
      {"NullKs", [](OobCall& c) { c.null_pointer = "ks"; }, "ks is a null pointer", nullptr},
      {"NullEstimates", [](OobCall& c) { c.null_pointer = "estimates_out"; },
       "estimates_out is a null pointer", nullptr},
      {"NullErrorsIsAllowed", [](OobCall& c) { c.with_errors = false; }, nullptr,
       [](const OobCall& c, const OobOutputs& out) {
         oob_values_sound(c, out);
         EXPECT_TRUE(out.errors_untouched());
       }},
      {"NaNCoordinate", [](OobCall& c) { c.x[5] = kNaN; }, "x[5]", nullptr},
      {"InfiniteCoordinate", [](OobCall& c) { c.x[0] = kInf; }, "x[0]", nullptr},
      {"SquaredDifferenceOverflows",
       [](OobCall& c) {
         c.x[0] = 1e308;
         c.x[static_cast<std::size_t>(c.d)] = -1e308;
       },
       "overflow", nullptr},
      {"NaNResponse", [](OobCall& c) { c.y[3] = kNaN; }, "y[3]", nullptr},
      {"InfiniteResponse", [](OobCall& c) { c.y[1] = -kInf; }, "y[1]", nullptr},
      {"AllObservationsIdentical",
       [](OobCall& c) {
         for (double& v : c.x) v = 0.5;
       },
       nullptr, oob_values_sound},
      {"ConstantResponses",
       [](OobCall& c) {
         for (double& v : c.y) v = 1.0;
       },
       nullptr, oob_zero},
      {"NZero", [](OobCall& c) { c.n = 0; }, "n = 0", nullptr},
      {"NOne", [](OobCall& c) { c.n = 1; }, "n = 1", nullptr},
      {"NMin", [](OobCall& c) { c.n = INT_MIN; }, "n = ", nullptr},
      {"DZero", [](OobCall& c) { c.d = 0; }, "d = 0", nullptr},
      {"NTimesDBeyondMemory",
       [](OobCall& c) {
         c.n = INT_MAX;
         c.d = INT_MAX;
       },
       "n * d", nullptr},
      {"NkZero", [](OobCall& c) { c.nk = 0; }, "nk = 0", nullptr},
      {"NkNegative", [](OobCall& c) { c.nk = -3; }, "nk = -3", nullptr},
      {"NkBeyondN", [](OobCall& c) { c.nk = c.n + 1; }, "nk = ", nullptr},
      {"KZero", [](OobCall& c) { c.ks[1] = 0; }, "ks[1] = 0", nullptr},
      {"KMin", [](OobCall& c) { c.ks[0] = INT_MIN; }, "ks[0] = ", nullptr},
      {"KBeyondN", [](OobCall& c) { c.ks[2] = c.n + 1; }, "ks[2] = 13", nullptr},
      {"KIsN",
       [](OobCall& c) {
         c.ks = {c.n, 1, c.n - 1};
         c.nk = 3;
       },
       nullptr, oob_values_sound},
      {"RepeatedAndUnsortedK",
       [](OobCall& c) {
         c.ks = {3, 1, 3};
         c.nk = 3;
       },
       nullptr,
       [](const OobCall& c, const OobOutputs& out) {
         oob_values_sound(c, out);
         const std::vector<double> e = out.estimate_values();
         for (int j = 0; j < 5; ++j) EXPECT_EQ(e[static_cast<std::size_t>(j)], e[10u + j]);
       }},
      {"ThreadsZero", [](OobCall& c) { c.threads = 0; }, "threads = 0", nullptr},
      {"ThreadsMin", [](OobCall& c) { c.threads = INT_MIN; }, "threads = ", nullptr},
      {"Threads1025", [](OobCall& c) { c.threads = 1025; }, "threads = 1025", nullptr},
      {"Threads1024", [](OobCall& c) { c.threads = 1024; }, nullptr, oob_values_sound},
  };
}

// Label rules of the classifier only (regression accepts any finite response).
std::vector<OobCase> oob_label_cases() {
  return {
      {"LabelFractional", [](OobCall& c) { c.y[4] = 1.5; }, "y[4] = 1.5", nullptr},
      {"LabelNegative", [](OobCall& c) { c.y[2] = -1.0; }, "y[2] = -1", nullptr},
      {"LabelIsN", [](OobCall& c) { c.y[0] = c.n; }, "y[0] = 12", nullptr},
      {"LabelNaN", [](OobCall& c) { c.y[6] = kNaN; }, "y[6]", nullptr},
      {"LabelNegativeZeroIsZero", [](OobCall& c) { c.y[5] = -0.0; }, nullptr, oob_values_sound},
      {"LabelNMinusOne", [](OobCall& c) { c.y[0] = c.n - 1; }, nullptr, oob_values_sound},
      {"OneClass",
       [](OobCall& c) {
         for (double& v : c.y) v = 0.0;
       },
       nullptr, oob_zero},
      {"ManyClassesEachOnce",
       [](OobCall& c) {
         for (std::size_t i = 0; i < c.y.size(); ++i) c.y[i] = static_cast<double>(i);
       },
       nullptr, oob_values_sound},
  };
}

struct OobRow {
  int rule;
  OobCase c;
};

std::vector<OobRow> oob_rows() {
  std::vector<OobRow> r;
  for (int rule : mirtolan_test::oob_rules())
    for (const OobCase& c : oob_cases()) r.push_back({rule, c});
  for (const OobCase& c : oob_label_cases()) r.push_back({MIRTOLAN_OOB_CLASSIFIER, c});
  return r;
}

void PrintTo(const OobRow& r, std::ostream* os) {
  *os << mirtolan_test::oob_rule_name(r.rule) << "/" << r.c.name;
}

class OobAdversarial : public ::testing::TestWithParam<OobRow> {};

TEST_P(OobAdversarial, GetsItsOutcome) {
  const OobRow& row = GetParam();
  OobCall c = mirtolan_test::make_oob_call(row.rule, 12, 2, {3, 1, 2}, 2, 7);
  row.c.prepare(c);
  const OobCall original = c;
  OobOutputs out(c);
  const int st = mirtolan_test::call_oob(c, out);
  const std::string msg = mirtolan_last_error();
  EXPECT_TRUE(out.guards_intact());
  EXPECT_TRUE(same_bytes(c.x, original.x));
  EXPECT_TRUE(same_bytes(c.y, original.y));
  EXPECT_TRUE(c.ks == original.ks);
  if (row.c.rejected_with != nullptr) {
    EXPECT_EQ(st, MIRTOLAN_INVALID_ARGUMENT) << msg;
    EXPECT_EQ(mirtolan_last_status(), MIRTOLAN_INVALID_ARGUMENT);
    EXPECT_EQ(msg.rfind("mirtolan_bootstrap632: ", 0), 0u) << msg;
    EXPECT_NE(msg.find(row.c.rejected_with), std::string::npos) << msg;
    EXPECT_TRUE(out.untouched());
  } else {
    ASSERT_EQ(st, MIRTOLAN_OK) << msg;
    EXPECT_EQ(msg, "");
    row.c.check(c, out);
  }
}

INSTANTIATE_TEST_SUITE_P(Oob, OobAdversarial, ::testing::ValuesIn(oob_rows()),
                         [](const ::testing::TestParamInfo<OobRow>& info) {
                           return std::string(mirtolan_test::oob_rule_name(info.param.rule)) + "_" +
                                  info.param.c.name;
                         });

// n = 50,000 on a line with two workers: runs, for both rules.
TEST(OobLargeN, FiftyThousandObservationsRun) {
  for (int rule : mirtolan_test::oob_rules()) {
    const int n = 50000;
    OobCall c = mirtolan_test::make_oob_call(rule, n, 1, {1, 5}, 2, 9);
    for (int i = 0; i < n; ++i)
      c.x[static_cast<std::size_t>(i)] = static_cast<double>((i * 7919) % n);
    OobOutputs out(c);
    ASSERT_EQ(mirtolan_test::call_oob(c, out), MIRTOLAN_OK) << mirtolan_last_error();
    EXPECT_TRUE(out.guards_intact());
    oob_values_sound(c, out);
  }
}

}  // namespace
