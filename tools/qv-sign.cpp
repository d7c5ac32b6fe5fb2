// The signing tool for whoever runs a download server (the maker, a mirror,
// a test server): makes a key pair, signs the files of a server tree, and
// checks signatures the way the updater does.
//
//   qv-sign keygen SECRET_FILE PUBLIC_FILE
//   qv-sign sign SECRET_FILE TREE [PATH...]     sign PATHs below TREE (all files when none)
//   qv-sign sign-as SECRET_FILE FILE NAME        sign FILE under NAME (a module in a package)
//   qv-sign verify PUBLIC_FILE TREE PATH...      check PATHs below TREE
//
// A PATH is the file's path below the folder the updater's ServerURL names
// ("DeviceTable_e.xml", "Win/WinPidTable_e.xml", "Bin/Ref/a.img"); the
// signature is written beside it as PATH.sig and covers that name as well as
// the bytes, so it holds for that file only. Exit status: 0 success, 1 a
// signature did not verify or a file could not be signed, 2 usage.
#include "platform/FileAccess.h"
#include "tables/FileSignature.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace signing;

namespace {

int Usage()
{
    std::fputs("usage: qv-sign keygen SECRET_FILE PUBLIC_FILE\n"
               "       qv-sign sign SECRET_FILE TREE [PATH...]\n"
               "       qv-sign sign-as SECRET_FILE FILE NAME\n"
               "       qv-sign verify PUBLIC_FILE TREE PATH...\n",
               stderr);
    return 2;
}

bool WriteText(const fs::path& file, const std::string& text, mode_t mode)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool ok =
        ::fchmod(fd, mode) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

std::optional<SecretKey> LoadSecret(const char* file)
{
    const std::optional<std::string> text = platform::ReadSmallFile(file, 4096);
    std::optional<SecretKey> key = text ? ParseSecretKey(*text) : std::nullopt;
    if (!key)
        std::fprintf(stderr, "qv-sign: %s holds no secret key\n", file);
    return key;
}

bool Sign(const SecretKey& key, const fs::path& file, const std::string& name)
{
    Signature signature{};
    if (!SignFile(file, name, key, signature) ||
        !WriteText(SignatureFileOf(file), SignatureFileText(PublicKeyOf(key), signature), 0644)) {
        std::fprintf(stderr, "qv-sign: cannot sign %s: %s\n", file.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// Every regular file below tree except the signatures, as server paths.
std::vector<std::string> AllFiles(const fs::path& tree)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (entry.is_regular_file() && entry.path().extension() != kSignatureSuffix)
            names.push_back(entry.path().lexically_relative(tree).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    try {
        if (command == "keygen" && argc == 4) {
            PublicKey publicKey{};
            SecretKey secretKey{};
            NewKeyPair(publicKey, secretKey);
            if (!WriteText(argv[2],
                           "# qv-fwupdater secret signing key: keep it off the server\n" + SecretKeyText(secretKey) +
                               "\n",
                           0600) ||
                !WriteText(argv[3],
                           "# qv-fwupdater public key " + KeyId(publicKey) + "\n" + PublicKeyText(publicKey) + "\n",
                           0644)) {
                std::fprintf(stderr, "qv-sign: cannot write the key files: %s\n", std::strerror(errno));
                return 1;
            }
            return 0;
        }
        if (command == "sign" && argc >= 4) {
            const std::optional<SecretKey> key = LoadSecret(argv[2]);
            if (!key)
                return 1;
            const fs::path tree = argv[3];
            std::vector<std::string> names(argv + 4, argv + argc);
            if (names.empty())
                names = AllFiles(tree);
            bool ok = true;
            for (const std::string& name : names)
                ok = Sign(*key, tree / name, name) && ok;
            return ok ? 0 : 1;
        }
        if (command == "sign-as" && argc == 5) {
            const std::optional<SecretKey> key = LoadSecret(argv[2]);
            return key && Sign(*key, argv[3], argv[4]) ? 0 : 1;
        }
        if (command == "verify" && argc >= 5) {
            const std::optional<std::string> text = platform::ReadSmallFile(argv[2], 4096);
            const std::optional<PublicKey> key = text ? ParsePublicKey(*text) : std::nullopt;
            if (!key) {
                std::fprintf(stderr, "qv-sign: %s holds no public key\n", argv[2]);
                return 1;
            }
            // Only the named key: the built-in ones must not vouch here.
            TrustedKeys chosen = TrustedKeys::Only(*key);
            bool ok = true;
            for (int i = 4; i < argc; ++i) {
                std::string why;
                if (chosen.VerifyFile(fs::path(argv[3]) / argv[i], argv[i], why)) {
                    std::printf("%s: good signature\n", argv[i]);
                } else {
                    std::printf("%s: BAD: %s\n", argv[i], why.c_str());
                    ok = false;
                }
            }
            return ok ? 0 : 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qv-sign: %s\n", e.what());
        return 1;
    }
    return Usage();
}
