/*
 * Checks a detached signature: the public key PEM is read and handed to a SignatureVerifier, the
 * signature file is read, the file's bytes are streamed into the verifier in 1 MiB chunks, and
 * Verify decides. Every failure, from an unreadable key to a mismatch, raises SignatureError with
 * a message for the user.
 */
#include "platform/signature.h"

#include <fstream>
#include <vector>

#include "platform/paths.h"

namespace platform {

namespace {

// A small file read whole; nullopt-like false when it cannot be read.
bool ReadSmallFile(const std::string& path, std::string& out) {
    std::ifstream in(ToFsPath(path), std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

void VerifyFileSignature(const std::string& file, const std::string& signatureFile,
                         const std::string& publicKeyFile) {
    std::string pem;
    // The directory check refuses a key path that names a folder even where opening it as a stream
    // succeeds.
    if (!ReadSmallFile(publicKeyFile, pem) || DirectoryExists(publicKeyFile))
        throw SignatureError("Не удалось прочитать открытый ключ " + publicKeyFile);
    SignatureVerifier verifier(pem);

    std::string signature;
    // A missing signature file is reported as an unsigned archive rather than a read error.
    if (!FileExists(signatureFile) || !ReadSmallFile(signatureFile, signature))
        throw SignatureError("Архив " + file + " не подписан: нет файла подписи " + signatureFile);

    std::ifstream in(ToFsPath(file), std::ios::binary);
    if (!in || !FileExists(file))
        throw SignatureError("Не удалось прочитать архив " + file);
    std::vector<char> buffer(1 << 20);
    // The read fails on the last, short chunk, but gcount still passes its bytes: a 2.5 MiB file
    // feeds 1, 1 and 0.5 MiB.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
        verifier.Update(buffer.data(), static_cast<size_t>(in.gcount()));
    // Reaching end of file sets failbit and is normal; only badbit means the read broke.
    if (in.bad())
        throw SignatureError("Не удалось прочитать архив " + file);

    if (!verifier.Verify(signature))
        throw SignatureError("Подпись архива " + file +
                             " неверна: архив изменён или подписан не ключом поставщика");
}

} // namespace platform
