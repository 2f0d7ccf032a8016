// Constants shared by the log-factorial tables.
#ifndef MIRTOLAN_TABLES_CONSTANTS_H
#define MIRTOLAN_TABLES_CONSTANTS_H

namespace mirtolan {

// The extended-precision value nearest to ln 2 (what the x87 loads for ln 2, and what logl
// returns for 2): entry ln(2!) of the extended log-factorial tables.
constexpr long double kLn2Extended = 0.693147180559945309417232121458176568L;

}  // namespace mirtolan

#endif
