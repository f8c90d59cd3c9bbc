/*
 * Generates a throwaway set of test keys and certificates with openssl in a temporary folder and
 * computes public-key pins. The constructor writes an embedded shell script there and runs it with
 * std::system, keeping its output in make.log; on failure it deletes the folder and throws with
 * that log. PinOf hashes a certificate's public key through an openssl pipeline, and the
 * destructor removes the folder with everything generated.
 */
#include "common/TestCertificates.h"

#include <sys/wait.h>

#include <cstdio>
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
# The localhost certificate renewed: new dates and serial, the same key.
openssl req -new -key localhost.key -out renewed.csr -subj "/CN=localhost"
openssl x509 -req -in renewed.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 60 -extfile localhost.ext -out renewed.pem
cp localhost.key renewed.key
# Client certificates: of the test authority, of another one, expired.
openssl req -x509 $key -keyout other-ca.key -out other-ca.pem -days 30 -subj "/CN=smtpclt other authority"
client() {
  openssl req $key -keyout "$1.key" -out "$1.csr" -subj "/CN=$1"
  printf 'extendedKeyUsage=clientAuth\n' > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days "$3" -extfile "$1.ext" -out "$1.pem"
}
client client ca 30
client client-other-ca other-ca 30
client client-expired ca -1
cat client.pem client.key > client-combined.pem
openssl pkey -in client.key -aes256 -passout pass:open-sesame -out client-encrypted.key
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
    // The script writes its files relative to the working directory, so the shell changes into the
    // folder first.
    const std::string command = "cd '" + folder_ + "' && /bin/sh make.sh > make.log 2>&1";
    const int status = std::system(command.c_str());
    // std::system returns the raw wait status; a shell killed by a signal is not WIFEXITED, and a
    // normal exit must also carry code 0.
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

std::string TestCertificates::PinOf(const std::string& cert_file) {
    // Extracts the public key, converts it to DER, hashes it with SHA-256 and base64-encodes the
    // 32-byte digest.
    const std::string command = "openssl x509 -in '" + cert_file +
                                "' -noout -pubkey | openssl pkey -pubin -outform der | "
                                "openssl dgst -sha256 -binary | base64";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("TestCertificates: cannot run openssl");
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    const int status = ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // 32 bytes encode to 44 base64 characters (eleven groups of four, the last padded with '='),
    // so any other length after trimming the newline means the pipeline failed.
    if (status != 0 || out.size() != 44)
        throw std::runtime_error("TestCertificates: no pin for " + cert_file);
    return "sha256//" + out;
}

TestCertificates::~TestCertificates() {
    std::error_code ec;
    // The error_code overload keeps removal failures from throwing out of the destructor.
    std::filesystem::remove_all(folder_, ec);
}

}  // namespace smtpclt::test
