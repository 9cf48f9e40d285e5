// Golden renders: long, seeded inputs played through objects inside a
// subpatch of a chosen block size, each output folded by [hash~] into one
// hash of its exact sample words.  The expected hashes were rendered once and
// are kept in the tests; any change to one output word changes them.
#pragma once

#include "pdtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace golden {

// splitmix64: a small generator whose sequence is the same everywhere.
class Random
{
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    double uniform(double lo, double hi); // [lo, hi)
    // a float in [lo, hi) with all 24 bits of its mantissa used
    float uniformf(float lo, float hi) { return static_cast<float>(uniform(lo, hi)); }

private:
    std::uint64_t state_;
};

// One object under test: its box text, one input vector per signal inlet
// (played from the start by [tabplay~]) and the tag of its hash.
// Multichannel voices (hosts from 0.54 on): channels[k] inputs, in order,
// make inlet k's signal through [snake~ in], and the output's `outputs`
// channels are hashed apart as <tag>.1, <tag>.2, ...
struct Voice
{
    std::string tag;
    std::string box;
    std::vector<std::vector<float>> inputs;
    std::vector<int> channels = {}; // per inlet; empty: one channel each
    int outputs = 1;
};

// A message sent before parent block k (64 samples each) to inlet `inlet`
// of the voice with the given tag.
struct Event
{
    int block;
    std::string tag;
    int inlet;
    std::string message;
};

struct Render
{
    std::map<std::string, std::vector<float>> tables; // loaded word for word
    std::vector<Voice> voices;
    std::vector<Event> events;
    int samples = 0; // length of the render, a multiple of 2048
    std::vector<std::string> console_errors; // the error lines the render expects
};

inline std::uint64_t Random::next()
{
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

inline double Random::uniform(double lo, double hi)
{
    return lo + (hi - lo) * static_cast<double>(next() >> 11) * 0x1p-53;
}

inline std::vector<float> noise(std::uint64_t seed, std::size_t n, float lo, float hi)
{
    Random rng(seed);
    std::vector<float> v(n);
    for (auto &x : v)
        x = rng.uniformf(lo, hi);
    return v;
}

// n values from `from` to `to`, the last one excluded.
inline std::vector<float> glide(std::size_t n, double from, double to)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; i++)
        v[i] = static_cast<float>(from + (to - from) * static_cast<double>(i) / n);
    return v;
}

inline std::vector<float> concat(std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> v;
    for (const auto &p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

// FNV-1a over lines of text, as 16 hex digits: the golden form of a
// control object's output (each value and its logical time, as printed).
inline std::string hash_lines(const std::vector<std::string> &lines)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto add = [&h](unsigned char c) {
        h ^= c;
        h *= 0x100000001b3ull;
    };
    for (const auto &line : lines)
    {
        for (unsigned char c : line)
            add(c);
        add('\n');
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

namespace detail {

// Raw little-endian 32-bit floats, read back by [soundfiler] word for word.
inline void write_words(const std::string &path, const std::vector<float> &v)
{
    std::ofstream out(path, std::ios::binary);
    for (float f : v)
    {
        std::uint32_t w;
        std::memcpy(&w, &f, sizeof w);
        const char bytes[4] = {char(w & 0xff), char((w >> 8) & 0xff), char((w >> 16) & 0xff),
                               char(w >> 24)};
        out.write(bytes, 4);
    }
}

inline std::string receiver(const std::string &tag, int inlet)
{
    return "golden-" + tag + "-" + std::to_string(inlet);
}

} // namespace detail

// Hash per tag, rendered with the subpatch's block size; the count of
// samples hashed is checked against the render's length.
inline std::map<std::string, std::string> run(const Render &r, int blocksize)
{
    pdtest::Patch p;
    std::map<std::string, std::vector<float>> files = r.tables;
    for (const auto &v : r.voices)
        for (std::size_t k = 0; k < v.inputs.size(); k++)
            files[v.tag + "-in" + std::to_string(k)] = v.inputs[k];
    const int sf = p.obj("soundfiler");
    for (const auto &[name, words] : files)
    {
        detail::write_words(p.dir() + "/" + name + ".raw", words);
        p.obj("array define " + name + " 1");
        p.at_load(sf, 0, "read -resize -raw 0 1 4 l " + name + ".raw " + name);
    }

    // The subpatch: its boxes are numbered from 0 on their own.
    std::ostringstream sub;
    int box = 0;
    std::vector<std::string> connects;
    auto obj = [&](const std::string &text) {
        sub << "#X obj 10 " << 10 + 20 * box << " " << pdtest::escape(text) << ";\n";
        return box++;
    };
    auto connect = [&](int from, int outlet, int to, int inlet) {
        connects.push_back("#X connect " + std::to_string(from) + " " + std::to_string(outlet) +
                           " " + std::to_string(to) + " " + std::to_string(inlet) + ";");
    };
    sub << "#N canvas 0 0 600 800 render 0;\n";
    obj("block~ " + std::to_string(blocksize));
    const int lb = obj("loadbang");
    const int end = obj("r golden-end");
    for (const auto &v : r.voices)
    {
        const int o = obj(v.box);
        const auto play = [&](std::size_t k, int to, int inlet) {
            const int t = obj("tabplay~ " + v.tag + "-in" + std::to_string(k));
            connect(lb, 0, t, 0);
            connect(t, 0, to, inlet);
        };
        for (std::size_t k = 0, inlet = 0; k < v.inputs.size(); inlet++)
        {
            const int nchans = v.channels.empty() ? 1 : v.channels.at(inlet);
            if (nchans == 1)
            {
                play(k++, o, static_cast<int>(inlet));
                continue;
            }
            const int snake = obj("snake~ in " + std::to_string(nchans));
            for (int c = 0; c < nchans; c++)
                play(k++, snake, c);
            connect(snake, 0, o, static_cast<int>(inlet));
        }
        std::set<int> inlets;
        for (const auto &e : r.events)
            if (e.tag == v.tag)
                inlets.insert(e.inlet);
        for (int inlet : inlets)
            connect(obj("r " + detail::receiver(v.tag, inlet)), 0, o, inlet);
        if (v.outputs == 1)
        {
            const int h = obj("hash~ " + v.tag);
            connect(o, 0, h, 0);
            connect(end, 0, h, 0);
            continue;
        }
        const int snake = obj("snake~ out " + std::to_string(v.outputs));
        connect(o, 0, snake, 0);
        for (int c = 0; c < v.outputs; c++)
        {
            const int h = obj("hash~ " + v.tag + "." + std::to_string(c + 1));
            connect(snake, c, h, 0);
            connect(end, 0, h, 0);
        }
    }
    for (const auto &c : connects)
        sub << c << "\n";
    sub << "#X restore 300 10 pd render;";
    p.raw(sub.str());

    for (const auto &e : r.events)
        p.send_at_block(e.block, "; " + detail::receiver(e.tag, e.inlet) + " " + e.message);
    p.send_at_block(r.samples / pdtest::block_size, "; golden-end bang");
    p.dsp_on();
    const auto result = p.run_blocks(r.samples / pdtest::block_size);

    std::map<std::string, std::string> hashes;
    for (const auto &line : result.lines)
    {
        std::istringstream in(line);
        std::string tag, word, hash;
        double count = 0, nonzero = 0;
        if (in >> tag >> word >> hash >> count >> nonzero && word == "hash:")
        {
            EXPECT_EQ(count, r.samples) << tag << " at block size " << blocksize;
            // a table or an input that failed to load would leave silence
            EXPECT_GT(nonzero, 0) << tag << " at block size " << blocksize;
            hashes[tag] = hash;
        }
    }
    for (const auto &line : result.errors())
        EXPECT_NE(std::find(r.console_errors.begin(), r.console_errors.end(), line),
                  r.console_errors.end())
            << line;
    // a host that died or hung leaves the hashes missing: say how it ended
    if (hashes.empty())
        ADD_FAILURE() << "no hash at block size " << blocksize << "; the host's status "
                      << result.status << ", its console:\n" << result.console;
    return hashes;
}

// Runs each block size and compares each voice's hash with want[tag] (one
// hash for every block size) or want[tag + "@" + blocksize].
inline void expect_hashes(const Render &r, const std::vector<int> &blocksizes,
                          const std::map<std::string, std::string> &want)
{
    for (int n : blocksizes)
    {
        const auto got = run(r, n);
        for (const auto &v : r.voices)
        {
            const std::string key = v.tag + "@" + std::to_string(n);
            const auto w = want.count(key) ? want.find(key) : want.find(v.tag);
            const std::string expected = w == want.end() ? "(none)" : w->second;
            const auto g = got.find(v.tag);
            EXPECT_EQ(g == got.end() ? "(missing)" : g->second, expected)
                << "\"" << key << "\" at block size " << n;
        }
    }
}

} // namespace golden
