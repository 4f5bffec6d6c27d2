// Dumps or seeds the registry of a device image.
//
//   regtool [--root DIR] dump [KEY...]     prints the keys (default: all roots)
//   regtool [--root DIR] seed FILE...      applies files in the text form ("-": stdin)
//   regtool [--root DIR] set KEY NAME dword:N | "text"
//
// The root defaults to KIVO_DEVICE. The text form is described in
// plat/regfile.h.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "plat/device.h"
#include "plat/regfile.h"

namespace {

// Returns 2 so that main can pass it straight on as the exit code; 1 is kept for a command that
// ran and failed.
int Usage() {
    std::fprintf(stderr,
                 "usage: regtool [--root DIR] dump [KEY...]\n"
                 "       regtool [--root DIR] seed FILE...\n"
                 "       regtool [--root DIR] set KEY NAME VALUE\n");
    return 2;
}

// Returns false only when the file does not open, leaving *out as it was. An empty input gives
// true and an empty text.
bool ReadAll(const std::string& path, std::string* out) {
    std::ostringstream ss;
    if (path == "-") {
        ss << std::cin.rdbuf();
    } else {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        ss << in.rdbuf();
    }
    *out = ss.str();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Recognised only as the first argument, and handled before any registry call so that the call
    // sees the new root. A lone "--root" falls through as an unknown command and ends in the usage
    // text.
    if (args.size() >= 2 && args[0] == "--root") {
        plat::SetDeviceRoot(args[1]);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return Usage();
    const std::string cmd = args[0];
    if (cmd == "dump") {
        std::vector<std::string> keys(args.begin() + 1, args.end());
        if (keys.empty()) keys = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};
        int status = 0;
        for (auto& k : keys) {
            std::string text = plat::RegDumpText(k);
            // An empty dump counts as a missing key: the remaining keys are still printed, but the
            // exit code becomes 1.
            if (text.empty()) {
                std::fprintf(stderr, "regtool: no key %s\n", k.c_str());
                status = 1;
            }
            std::fwrite(text.data(), 1, text.size(), stdout);
        }
        return status;
    }
    if (cmd == "seed") {
        if (args.size() < 2) return Usage();
        // Files are applied in the order given and the first failure stops the loop, which does
        // not undo the files before it.
        for (std::size_t i = 1; i < args.size(); ++i) {
            std::string text, error;
            if (!ReadAll(args[i], &text)) {
                std::fprintf(stderr, "regtool: cannot read %s\n", args[i].c_str());
                return 1;
            }
            if (plat::RegApplyText(text, &error) != 0) {
                std::fprintf(stderr, "regtool: %s: %s\n", args[i].c_str(), error.c_str());
                return 1;
            }
        }
        return 0;
    }
    if (cmd == "set") {
        if (args.size() != 4) return Usage();
        // Builds the name with its opening quote and a backslash before each quote or backslash:
        // a"b becomes "a\"b. The closing quote is added with the "=" below.
        std::string quotedName = "\"";
        for (char c : args[2]) {
            if (c == '\\' || c == '"') quotedName += '\\';
            quotedName += c;
        }
        // The value goes in exactly as typed, so a text value must arrive with its own quotes. Key
        // K, name N and dword:1 give the line [K], then "N"=dword:1.
        std::string text = "[" + args[1] + "]\n" + quotedName + "\"=" + args[3] + "\n";
        std::string error;
        if (plat::RegApplyText(text, &error) != 0) {
            std::fprintf(stderr, "regtool: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    return Usage();
}
