/*
 * Runs every registered GoogleTest while a WindowManagerAtoms object stays alive.
 */
#include "WindowManagerAtoms.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    const WindowManagerAtoms windowManagerAtoms;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
