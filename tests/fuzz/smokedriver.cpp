// A short run of a fuzz target without libFuzzer, for the sanitizer build
// (g++): the target's seeds, then a fixed number of inputs made from them by
// deterministic pseudo-random mutations, each handed to
// LLVMFuzzerTestOneInput in a heap block of exactly its size, so that the
// address sanitizer sees a byte read past either end. A broken harness, or
// a fault any of these inputs reaches, stops the run as a crash would.
//
//   fuzz_smoke_<target> [--runs N] [--seed S] SEED_FILE_OR_FOLDER...
//
// The same arguments give the same inputs: a failure here is found again by
// running the program again.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

// xorshift64*: small, fast and the same on every machine.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    std::uint64_t next()
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    // 0 .. n-1; n > 0.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

private:
    std::uint64_t state_;
};

// Values at the edges of what fields hold: sizes, counts, signs.
constexpr std::uint32_t kInteresting[] = {0,          1,          2,          0x7F,       0x80,
                                          0xFF,       0x100,      0x7FFF,     0x8000,     0xFFFF,
                                          0x10000,    0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};

void mutateOnce(Bytes& b, const std::vector<Bytes>& seeds, Random& r, std::size_t maxSize)
{
    switch (r.below(8)) {
    case 0:  // one bit
        if (!b.empty())
            b[r.below(b.size())] ^= static_cast<std::uint8_t>(1u << r.below(8));
        break;
    case 1:  // one byte
        if (!b.empty())
            b[r.below(b.size())] = static_cast<std::uint8_t>(r.next());
        break;
    case 2: {  // a field of 1, 2 or 4 bytes set to an edge value, either byte order
        const std::size_t width = std::size_t{1} << r.below(3);
        if (b.size() < width)
            break;
        const std::size_t at = r.below(b.size() - width + 1);
        const std::uint32_t v = kInteresting[r.below(std::size(kInteresting))];
        const bool big = r.below(2) == 1;
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t shift = 8 * (big ? width - 1 - i : i);
            b[at + i] = static_cast<std::uint8_t>(v >> shift);
        }
        break;
    }
    case 3:  // cut short
        if (!b.empty())
            b.resize(r.below(b.size()));
        break;
    case 4: {  // a piece removed
        if (b.size() < 2)
            break;
        const std::size_t at = r.below(b.size());
        const std::size_t n = 1 + r.below(std::min<std::size_t>(b.size() - at, 64));
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
    }
    case 5: {  // a piece of itself repeated elsewhere
        if (b.empty())
            break;
        const std::size_t from = r.below(b.size());
        const std::size_t n = 1 + r.below(std::min<std::size_t>(b.size() - from, 64));
        const Bytes piece(b.begin() + static_cast<std::ptrdiff_t>(from),
                          b.begin() + static_cast<std::ptrdiff_t>(from + n));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(r.below(b.size() + 1)), piece.begin(), piece.end());
        break;
    }
    case 6: {  // random bytes inserted
        const std::size_t n = 1 + r.below(16);
        Bytes piece(n);
        for (auto& v : piece)
            v = static_cast<std::uint8_t>(r.next());
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(r.below(b.size() + 1)), piece.begin(), piece.end());
        break;
    }
    default: {  // the head of this one, the tail of another seed
        const Bytes& other = seeds[r.below(seeds.size())];
        const std::size_t keep = b.empty() ? 0 : r.below(b.size() + 1);
        const std::size_t from = other.empty() ? 0 : r.below(other.size() + 1);
        b.resize(keep);
        b.insert(b.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        break;
    }
    }
    if (b.size() > maxSize)
        b.resize(maxSize);
}

void run(const Bytes& input)
{
    // Exactly the input's size on the heap (one byte for an empty input, so
    // that the pointer is a real one, as libFuzzer's is).
    auto* block = new std::uint8_t[std::max<std::size_t>(input.size(), 1)];
    if (!input.empty())
        std::memcpy(block, input.data(), input.size());
    LLVMFuzzerTestOneInput(block, input.size());
    delete[] block;
}

bool readFile(const std::filesystem::path& path, Bytes& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    long runs = 300;
    std::uint64_t seed = 20001;
    std::vector<std::filesystem::path> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::strtol(argv[++i], nullptr, 10);
        else if (a == "--seed" && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else
            paths.emplace_back(a);
    }
    std::vector<std::filesystem::path> files;
    for (const auto& p : paths) {
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::directory_iterator(p))
                if (e.is_regular_file())
                    files.push_back(e.path());
        } else {
            files.push_back(p);
        }
    }
    // Directory order is the file system's: sorted, the run is the same
    // everywhere.
    std::sort(files.begin(), files.end());
    std::vector<Bytes> seeds;
    for (const auto& f : files) {
        Bytes b;
        if (!readFile(f, b)) {
            std::fprintf(stderr, "cannot read seed %s\n", f.c_str());
            return 2;
        }
        seeds.push_back(std::move(b));
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "no seeds\n");
        return 2;
    }
    std::size_t largest = 0;
    for (const Bytes& s : seeds)
        largest = std::max(largest, s.size());
    const std::size_t maxSize = std::max<std::size_t>(2 * largest, 4096);

    run({});
    for (const Bytes& s : seeds)
        run(s);
    Random r(seed);
    for (long i = 0; i < runs; ++i) {
        Bytes input = seeds[r.below(seeds.size())];
        const std::size_t mutations = 1 + r.below(4);
        for (std::size_t m = 0; m < mutations; ++m)
            mutateOnce(input, seeds, r, maxSize);
        run(input);
    }
    std::printf("%zu seeds and %ld generated inputs ran\n", seeds.size(), runs);
    return 0;
}
