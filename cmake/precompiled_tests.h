// The tests' precompiled headers: the program's, and GoogleTest's (see precompiled.h).
#pragma GCC system_header

#include "precompiled.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
