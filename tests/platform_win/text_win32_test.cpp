// The text rules on the Windows API meet the same table as ICU on Linux.
#include <gtest/gtest.h>

#include "support/text_cases.h"

namespace {

TEST(TextWin32, SharedRulesOfLetterCaseAndCodePages) {
    testing_support::CheckTextRules();
}

} // namespace
