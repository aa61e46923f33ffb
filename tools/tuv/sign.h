// Signing installers with Authenticode through osslsigncode.
#pragma once
#include <string>
#include <vector>

struct SignOptions {
  std::string certificate;    // PEM: the publisher's certificate (and its chain)
  std::string key;            // PEM: its private key
  std::string password_file;  // the key's password, when it has one
  std::string timestamp_url;  // an RFC 3161 time-stamping service, optional
  std::string description;    // shown by Windows as the program's name, optional
};

// Why signing cannot be done here, or empty when it can.
std::string signing_unavailable();

// Signs the file at path in place and checks the signature; empty on
// success, else what went wrong (the file is then left as it was).
std::string sign_installer(const std::string& path, const SignOptions& options);
