#include "corvane/XmlNesting.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <exception>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(CORVANE_ADDRESS_SANITIZER)
#include <sanitizer/common_interface_defs.h>
#endif

namespace corvane {

namespace {

// What a byte may be in the parser's grammar, one bit per class.
enum : unsigned char {
    kWhitespace = 1,     // ' ', '\t', '\n', '\r'
    kNameChar = 2,       // anything but blanks, '/', '>', '?' and zero
    kAttributeName = 4,  // a name character but '<', '=' and '!'
};

constexpr std::array<unsigned char, 256> MakeClasses() {
    std::array<unsigned char, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        const bool name = c != 0 && !blank && c != '/' && c != '>' && c != '?';
        const bool attribute = name && c != '<' && c != '=' && c != '!';
        classes[c] = static_cast<unsigned char>((blank ? kWhitespace : 0) | (name ? kNameChar : 0) |
                                                (attribute ? kAttributeName : 0));
    }
    return classes;
}

constexpr std::array<unsigned char, 256> kClasses = MakeClasses();

// Reads the text the way the readers' parser does, one step where the parser
// takes one, so that the depth seen here is the depth the parser reaches. The
// parser stops at a zero byte as at the end, so the text is cut there first;
// past that every byte is in range and none is zero.
class NestingScan {
public:
    explicit NestingScan(std::string_view text) : m_at(text.data()), m_end(text.data() + text.size()) {
        if (const void* zero = std::memchr(m_at, 0, text.size())) m_end = static_cast<const char*>(zero);
    }

    // False as soon as an element lies deeper than limit levels; true when
    // the text ends, or where the parser stops with an error, before that.
    bool Within(std::size_t limit) {
        m_limit = limit;
        if (LookingAt("\xEF\xBB\xBF")) m_at += 3;
        while (true) {
            if (m_depth == 0) {
                SkipWhitespace();
                if (m_at == m_end || *m_at != '<') return true;  // the end, or text outside the root
            } else {
                // Character data and blanks alike run to the next '<'; the
                // end here leaves an element open.
                if (!SkipTo('<')) return true;
            }
            if (m_depth > 0 && m_end - m_at > 1 && m_at[1] == '/') {
                m_at += 2;
                SkipClass(kNameChar);
                SkipWhitespace();
                if (m_at == m_end || *m_at != '>') return true;
                ++m_at;
                --m_depth;
                continue;
            }
            ++m_at;
            const Step step = Node();
            if (step == Step::TooDeep) return false;
            if (step == Step::Error) return true;
        }
    }

private:
    enum class Step { Done, Error, TooDeep };

    static constexpr std::ptrdiff_t kShortRun = 16;

    static bool Is(char c, unsigned char kind) {
        return (kClasses[static_cast<unsigned char>(c)] & kind) != 0;
    }

    bool LookingAt(std::string_view marker) const {
        return static_cast<std::size_t>(m_end - m_at) >= marker.size() &&
               std::memcmp(m_at, marker.data(), marker.size()) == 0;
    }

    bool Next(char c) const { return m_at != m_end && *m_at == c; }

    void SkipClass(unsigned char kind) {
        while (m_at != m_end && Is(*m_at, kind)) ++m_at;
    }

    void SkipWhitespace() { SkipClass(kWhitespace); }

    // Moves to the next c; false at the end of the text. Most runs in a
    // package (a value, the blanks between tags) are short, so a few bytes
    // are looked at before handing the rest to memchr.
    bool SkipTo(char c) {
        for (const char* stop = m_end - m_at > kShortRun ? m_at + kShortRun : m_end; m_at != stop; ++m_at) {
            if (*m_at == c) return true;
        }
        const void* found = std::memchr(m_at, c, static_cast<std::size_t>(m_end - m_at));
        if (!found) return false;
        m_at = static_cast<const char*>(found);
        return true;
    }

    // Moves past the end marker; false at the end of the text.
    bool SkipPast(std::string_view end) {
        const std::size_t found = std::string_view(m_at, static_cast<std::size_t>(m_end - m_at)).find(end);
        if (found == std::string_view::npos) return false;
        m_at += found + end.size();
        return true;
    }

    // A document type declaration: up to a '>' outside brackets, where
    // brackets nest and nothing else, quotes included, counts.
    bool SkipDoctype() {
        std::size_t brackets = 0;
        for (; m_at != m_end; ++m_at) {
            if (*m_at == '[')
                ++brackets;
            else if (*m_at == ']' && brackets > 0)
                --brackets;
            else if (*m_at == '>' && brackets == 0) {
                ++m_at;
                return true;
            }
        }
        return false;
    }

    // After a '<' that does not close an element.
    Step Node() {
        if (Next('?')) {
            ++m_at;
            return SkipPast("?>") ? Step::Done : Step::Error;
        }
        if (!Next('!')) return Element();
        if (LookingAt("!--")) {
            m_at += 3;
            return SkipPast("-->") ? Step::Done : Step::Error;
        }
        if (LookingAt("![CDATA[")) {
            m_at += 8;
            return SkipPast("]]>") ? Step::Done : Step::Error;
        }
        if (LookingAt("!DOCTYPE") && m_end - m_at > 8 && Is(m_at[8], kWhitespace)) {
            m_at += 9;
            return SkipDoctype() ? Step::Done : Step::Error;
        }
        ++m_at;
        if (!SkipTo('>')) return Step::Error;
        ++m_at;
        return Step::Done;
    }

    // An element's start tag: a name of any characters but blanks, '/', '>'
    // and '?' (quotes too), then attributes with quoted values.
    Step Element() {
        const char* name = m_at;
        SkipClass(kNameChar);
        if (m_at == name) return Step::Error;
        // The parser is one level down from here on, whatever follows.
        if (m_depth + 1 > m_limit) return Step::TooDeep;
        SkipWhitespace();
        while (m_at != m_end && Is(*m_at, kAttributeName)) {
            SkipClass(kAttributeName);
            SkipWhitespace();
            if (!Next('=')) return Step::Error;
            ++m_at;
            SkipWhitespace();
            if (m_at == m_end) return Step::Error;
            const char quote = *m_at;
            if (quote != '"' && quote != '\'') return Step::Error;
            ++m_at;
            if (!SkipTo(quote)) return Step::Error;
            ++m_at;
            SkipWhitespace();
        }
        if (Next('>')) {
            ++m_at;
            ++m_depth;
            return Step::Done;
        }
        if (LookingAt("/>")) {
            m_at += 2;
            return Step::Done;
        }
        return Step::Error;
    }

    const char* m_at;
    const char* m_end;
    std::size_t m_depth = 0;  // elements open around m_at
    std::size_t m_limit = 0;
};

}  // namespace

bool XmlNestingWithin(std::string_view text, std::size_t limit) {
    if (text.empty()) return true;
    return NestingScan(text).Within(limit);
}

namespace {

// Stack for one element level of the parser, with room to spare: a level
// takes under 200 bytes in an optimised build and about twice that with the
// sanitizers.
constexpr std::size_t kStackPerLevel = 1024;
// Stack for the parse around its levels.
constexpr std::size_t kStackBase = 256 * 1024;
// Beyond this the stack is not reserved; the text is checked instead.
constexpr std::size_t kMaxParseStack = std::size_t(4) << 30;

std::size_t CountOpeners(std::string_view text) {
    const char* at = text.data();
    const char* const end = at + text.size();
    std::size_t count = 0;
#if defined(__SSE2__)
    // Byte counters, one per lane, summed before any can pass 255.
    const __m128i opener = _mm_set1_epi8('<');
    while (end - at >= 16) {
        __m128i counters = _mm_setzero_si128();
        for (int block = 0; block < 255 && end - at >= 16; ++block, at += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, opener));
        }
        const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; at != end; ++at) count += *at == '<';
    return count;
}

// Address space for a deep parse, a guard page below it, kept by each thread
// for its next one: the pages are filled in only as deep as a parse goes.
class ParseStack {
public:
    ParseStack() = default;
    ParseStack(const ParseStack&) = delete;
    ParseStack& operator=(const ParseStack&) = delete;
    ~ParseStack() { Release(); }

    // Room for at least size bytes; false when it cannot be had.
    bool Reserve(std::size_t size) {
        if (m_base && m_size >= size) return true;
        Release();
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        size = (size + page - 1) / page * page;
        void* base = mmap(nullptr, size + page, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (base == MAP_FAILED) return false;
        if (mprotect(base, page, PROT_NONE) != 0) {
            munmap(base, size + page);
            return false;
        }
        m_base = base;
        m_guard = page;
        m_size = size;
        return true;
    }

    char* Bottom() const noexcept { return static_cast<char*>(m_base) + m_guard; }
    std::size_t Size() const noexcept { return m_size; }

    // After a parse: the pages it filled below the base part go back, and a
    // very large reservation with them.
    void Trim() {
        if (m_size > kKeptReservation) {
            Release();
        } else if (m_size > kStackBase) {
            madvise(Bottom(), m_size - kStackBase, MADV_DONTNEED);
        }
    }

    bool busy = false;

private:
    static constexpr std::size_t kKeptReservation = std::size_t(256) << 20;

    void Release() noexcept {
        if (m_base) munmap(m_base, m_size + m_guard);
        m_base = nullptr;
        m_size = 0;
    }

    void* m_base = nullptr;
    std::size_t m_guard = 0;
    std::size_t m_size = 0;
};

thread_local ParseStack t_parseStack;

struct ParseJob {
    const std::function<void()>* parse;
    std::exception_ptr failure;
    ucontext_t caller;
    const void* callerBottom = nullptr;  // for the address sanitizer
    std::size_t callerSize = 0;
};

thread_local ParseJob* t_parseJob = nullptr;

// Runs on the parse stack; returning resumes the caller.
void RunParse() {
    ParseJob* job = t_parseJob;
#if defined(CORVANE_ADDRESS_SANITIZER)
    __sanitizer_finish_switch_fiber(nullptr, &job->callerBottom, &job->callerSize);
#endif
    try {
        (*job->parse)();
    } catch (...) {
        job->failure = std::current_exception();
    }
#if defined(CORVANE_ADDRESS_SANITIZER)
    __sanitizer_start_switch_fiber(nullptr, job->callerBottom, job->callerSize);
#endif
}

// The context calls, kept out of the function that switches so that its
// variables live as they would across any call.
[[gnu::noinline]] bool SaveContext(ucontext_t& context) {
    return getcontext(&context) == 0;
}

[[gnu::noinline]] bool SwitchContext(ucontext_t& from, const ucontext_t& to) {
    return swapcontext(&from, &to) == 0;
}

// Runs the job on a stack of stackSize bytes on this thread, which keeps the
// freshly written text in this processor's caches and costs no thread. False
// when no such stack could be had; the job's failure holds what the parse
// threw.
bool ParseOnOwnStack(std::size_t stackSize, ParseJob& job) {
    // A parse that parses again (nothing here does) gets a stack of its own.
    ParseStack own;
    ParseStack& stack = t_parseStack.busy ? own : t_parseStack;
    if (!stack.Reserve(stackSize)) return false;
    ucontext_t context;
    if (!SaveContext(context)) return false;
    context.uc_stack.ss_sp = stack.Bottom();
    context.uc_stack.ss_size = stack.Size();
    context.uc_link = &job.caller;
    makecontext(&context, RunParse, 0);
    ParseJob* const outer = t_parseJob;
    t_parseJob = &job;
    stack.busy = true;
#if defined(CORVANE_ADDRESS_SANITIZER)
    void* fakeStack = nullptr;
    __sanitizer_start_switch_fiber(&fakeStack, stack.Bottom(), stack.Size());
#endif
    const bool ran = SwitchContext(job.caller, context);
#if defined(CORVANE_ADDRESS_SANITIZER)
    __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
#endif
    stack.busy = false;
    t_parseJob = outer;
    stack.Trim();
    return ran;
}

}  // namespace

bool ParseXmlOnDeepEnoughStack(std::string_view text, const std::function<void()>& parse, std::size_t limit) {
    return ParseXmlOnDeepEnoughStack(text, CountOpeners(text), parse, limit);
}

bool ParseXmlOnDeepEnoughStack(std::string_view text, std::size_t openers, const std::function<void()>& parse,
                               std::size_t limit) {
    if (openers > limit && openers < (kMaxParseStack - kStackBase) / kStackPerLevel) {
        ParseJob job{&parse, nullptr, {}};
        if (ParseOnOwnStack(kStackBase + openers * kStackPerLevel, job)) {
            if (job.failure) std::rethrow_exception(job.failure);
            return true;
        }
    }
    if (openers > limit && !XmlNestingWithin(text, limit)) return false;
    parse();
    return true;
}

}  // namespace corvane
