// Authenticode signing of installers with osslsigncode: the signature goes at
// the end of the file, behind the archive, where the extractor never looks,
// and covers the module and the archive alike.
#include "tools/tuv/sign.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr char SIGNER[] = "osslsigncode";

#ifndef _WIN32
// The program's path from PATH, or empty.
std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = folders.find(':', start);
    std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (folder.empty()) folder = ".";
    std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

// Runs the program with these arguments (no shell: names are passed as they
// are), its output and errors into *output. The result is its exit code, or
// -1 when it could not run or did not end normally.
int run_program(const std::vector<std::string>& arguments, std::string* output) {
  char log_name[] = "/tmp/tuv-sign-XXXXXX";
  int log = ::mkstemp(log_name);
  if (log < 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    int null_input = ::open("/dev/null", O_RDONLY);
    if (null_input >= 0) ::dup2(null_input, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  bool ended = child > 0 && ::waitpid(child, &status, 0) == child;
  ::close(log);
  std::ifstream in(log_name, std::ios::binary);
  output->assign(std::istreambuf_iterator<char>(in), {});
  ::unlink(log_name);
  if (!ended || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The signer's output without OpenSSL's error stack (lines such as
// "40A0...:error:0688010A:asn1 encoding routines:...") and its prompts.
std::string readable(const std::string& output) {
  std::string kept, line;
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    line = output.substr(start, end - start);
    start = end + 1;
    if (line.find(":error:") != std::string::npos || line.rfind("Enter PEM pass phrase", 0) == 0) continue;
    kept += line + "\n";
  }
  return kept;
}
#endif

}  // namespace

std::string signing_unavailable() {
#ifdef _WIN32
  return "tuv.exe does not sign: sign the installer with signtool, or make it with tuv on Linux";
#else
  if (find_on_path(SIGNER).empty())
    return std::string("signing needs ") + SIGNER + ", which is not installed (Debian: apt-get install " +
           SIGNER + ")";
  return "";
#endif
}

std::string sign_installer(const std::string& path, const SignOptions& options) {
#ifdef _WIN32
  (void)path;
  (void)options;
  return signing_unavailable();
#else
  std::string signer = find_on_path(SIGNER);
  if (signer.empty()) return signing_unavailable();
  // The signer writes wherever its output name leads: it writes into a
  // folder made for this run, so that nothing planted beside the installer
  // (a link under a name it would use) is written through.
  std::string folder = path + ".signing-XXXXXX";
  if (!::mkdtemp(&folder[0])) return "cannot make a folder beside " + path + " for signing";
  struct RemoveFolder {
    std::string name;
    ~RemoveFolder() {
      std::error_code ignored;
      fs::remove_all(name, ignored);
    }
  } remove_folder{folder};
  std::string signed_path = folder + "/signed.exe";
  std::vector<std::string> sign = {signer, "sign", "-certs", options.certificate, "-key", options.key,
                                   "-h", "sha256"};
  if (!options.password_file.empty()) sign.insert(sign.end(), {"-readpass", options.password_file});
  if (!options.description.empty()) sign.insert(sign.end(), {"-n", options.description});
  if (!options.timestamp_url.empty()) sign.insert(sign.end(), {"-ts", options.timestamp_url});
  sign.insert(sign.end(), {"-in", path, "-out", signed_path});
  std::string output;
  std::error_code ec;
  if (run_program(sign, &output) != 0) {
    fs::remove(signed_path, ec);
    return "signing failed:\n" + readable(output);
  }
  // The signature must check out: against the system's certificate
  // authorities, or, for a certificate of one's own, against itself.
  std::string verify_output;
  bool verified = run_program({signer, "verify", "-in", signed_path}, &verify_output) == 0 ||
                  run_program({signer, "verify", "-CAfile", options.certificate, "-in", signed_path},
                              &verify_output) == 0;
  if (!verified) {
    fs::remove(signed_path, ec);
    return "the signature does not verify:\n" + readable(verify_output);
  }
  fs::rename(signed_path, path, ec);
  if (ec) {
    fs::remove(signed_path, ec);
    return "cannot replace " + path + " by its signed form";
  }
  return "";
#endif
}
