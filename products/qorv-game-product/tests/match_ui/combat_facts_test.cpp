#include <gtest/gtest.h>

#include "match_ui/match_ui_fixture.h"
