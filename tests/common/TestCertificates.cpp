#include "common/TestCertificates.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace smtpclt::test {

namespace {

// EC keys: quick to make, and every TLS version takes them.
const char kScript[] = R"(set -e
key="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $key -keyout ca.key -out ca.pem -days 30 -subj "/CN=smtpclt test authority"
signed() {
  openssl req $key -keyout "$1.key" -out "$1.csr" -subj "/CN=$2"
  printf 'subjectAltName=%s\n' "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days "$4" -extfile "$1.ext" -out "$1.pem"
}
signed localhost localhost "DNS:localhost,IP:127.0.0.1" 30
signed other mail.example.test "DNS:mail.example.test" 30
# Valid from now until a day ago: expired at once.
signed expired localhost "DNS:localhost,IP:127.0.0.1" -1
openssl req -x509 $key -keyout self.key -out self.pem -days 30 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
)";

}  // namespace

TestCertificates::TestCertificates() {
    char tmpl[] = "/tmp/smtpclt-certs-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("TestCertificates: mkdtemp failed");
    folder_ = tmpl;
    {
        std::ofstream script(folder_ + "/make.sh");
        script << kScript;
    }
    const std::string command = "cd '" + folder_ + "' && /bin/sh make.sh > make.log 2>&1";
    const int status = std::system(command.c_str());
    if (status != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream log(folder_ + "/make.log");
        std::ostringstream text;
        text << log.rdbuf();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        throw std::runtime_error("TestCertificates: openssl failed (is the openssl package installed?):\n" +
                                 text.str());
    }
}

TestCertificates::~TestCertificates() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

}  // namespace smtpclt::test
