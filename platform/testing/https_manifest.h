#pragma once
// What platform/testing/https_server.py tells the test it wraps: the addresses of its trusted and
// untrusted servers, and the digests of the archives they serve and of the files inside them.
// Header only: the tests that read it link GoogleTest and nlohmann's JSON themselves.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/env.h"
#include "platform/file.h"

struct tarvHttpsManifest {
  std::string base;       // https://127.0.0.1:PORT, whose CA the program trusts as a system root
  std::string untrusted;  // the same routes, with a certificate from a CA nobody trusts
  std::map<std::string, std::string> archives;  // archive name -> SHA-256
  std::map<std::string, std::string> files;     // pinned file name -> SHA-256
  std::string wrong;                            // SHA-256 of the wrong content some archives hold
};

// Reads the manifest; a failed assertion (not a skip) when the test runs without the server.
inline std::optional<tarvHttpsManifest> tarvLoadHttpsManifest() {
  const auto path = tarvGetEnv("TARV_TEST_HTTPS_MANIFEST");
  if (!path) {
    ADD_FAILURE() << "run through platform/testing/https_server.py (ctest does)";
    return std::nullopt;
  }
  std::ifstream in(tarvPath(*path), std::ios::binary);
  const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_discarded()) {
    ADD_FAILURE() << "unreadable manifest " << *path;
    return std::nullopt;
  }
  tarvHttpsManifest manifest;
  manifest.base = json.at("base").get<std::string>();
  manifest.untrusted = json.at("untrusted").get<std::string>();
  manifest.archives = json.at("archives").get<std::map<std::string, std::string>>();
  manifest.files = json.at("files").get<std::map<std::string, std::string>>();
  manifest.wrong = json.at("wrong").get<std::string>();
  return manifest;
}
