/*
 * Hands the fixture the filter library its host runs on, and turns a host's recorded violations
 * into one assertion result.
 */
#include "tests/support/test_support.h"

namespace quarl::test {

const FilterLibrary& BuiltFilter() { return BuiltFilterOrExit(); }

::testing::AssertionResult NoViolations(const Host& host) {
    if (host.Violations.empty()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (const auto& v : host.Violations) failure << v << "; ";
    return failure;
}

}  // namespace quarl::test
