// A fresh HTTP service on a runtime for each test, in a scratch directory
// that the test may fill and that is removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "http/endpoint.h"
#include "http/service.h"
#include "rux/paths.h"
#include "rux/runtime.h"

class HttpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!ruxGetRux()) ruxCreate(0, nullptr, 0);
        ASSERT_NE(ruxGetRux(), nullptr);
        char pattern[] = "/tmp/quor-http-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        http = httpCreate();
        ASSERT_NE(http, nullptr);
    }
    void TearDown() override {
        httpStopEndpoints();
        ruxRemovePath(dir, true);
    }

    std::string dir;
    HttpService *http = nullptr;
};
