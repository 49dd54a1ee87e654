// The reader emulator started for a test and named as the library's COM1,
// as every suite that drives the library against it sets it up.
#pragma once

#include "reader_emulator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace readertest {

// Starts reader with these options and points COM1 at its line; the failure
// says why it would not start.
inline ::testing::AssertionResult startReaderOnCom1(vmx::emu::Reader &reader,
                                                    const vmx::emu::ReaderOptions &options = {})
{
    std::string error;
    if (!reader.start(options, &error)) return ::testing::AssertionFailure() << error;
    setenv("VELMORANDIX_COM1", reader.devicePath().c_str(), 1);
    return ::testing::AssertionSuccess();
}

}  // namespace readertest
