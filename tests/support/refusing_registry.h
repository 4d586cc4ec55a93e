// A registry that refuses every write to one section, like a key whose rights
// deny writing; everything else goes to the registry it wraps.
#pragma once

#include <memory>
#include <string>

#include "platform/registry.h"

namespace testing_support {

// Each Open opens a key of the wrapped registry and hands it out inside a Key that checks the
// section of every write and delete. Reads of the refused section pass straight through.
class RefusingRegistry : public platform::Registry {
public:
    RefusingRegistry(platform::Registry& inner, std::string refused)
        : inner_(inner), refused_(std::move(refused)) {}
    std::unique_ptr<platform::RegistryKey> Open() override {
        struct Key : platform::RegistryKey {
            std::unique_ptr<platform::RegistryKey> inner;
            std::string refused;
            std::string ReadString(std::string_view s, std::string_view n, std::string_view d) override {
                return inner->ReadString(s, n, d);
            }
            void WriteString(std::string_view s, std::string_view n, std::string_view v) override {
                // The section is compared exactly, so the same name in another letter case is not
                // refused.
                if (s == refused)
                    throw platform::RegistryError("access denied");
                inner->WriteString(s, n, v);
            }
            void DeleteValue(std::string_view s, std::string_view n) override {
                if (s == refused)
                    throw platform::RegistryError("access denied");
                inner->DeleteValue(s, n);
            }
        };
        auto k = std::make_unique<Key>();
        k->inner = inner_.Open();
        k->refused = refused_;
        return k;
    }

private:
    // Held by reference: the wrapped registry must outlive this wrapper.
    platform::Registry& inner_;
    std::string refused_;
};

} // namespace testing_support
