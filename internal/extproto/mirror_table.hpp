// The tables that pair a public record of the runtime's API (Response, HostInfo, Event, ...)
// with the frame record that carries it: one row per member of the public record, naming the
// member of the frame record that holds the same value. ToFrame and FromFrame
// (record_tables.hpp) are generated from a table and nothing else, so a field added to a
// public record and to its frame is carried by one row, and a public member without a row
// fails to compile.
#pragma once

#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace extproto {

template <class Public, class PublicMember, class FrameRecord, class FrameMember>
struct MirrorField {
  PublicMember Public::*pub;
  FrameMember FrameRecord::*frame;
};

// One row: the public member and the frame member that carry the same value.
template <class Public, class PublicMember, class FrameRecord, class FrameMember>
constexpr MirrorField<Public, PublicMember, FrameRecord, FrameMember> Same(
    PublicMember Public::*pub, FrameMember FrameRecord::*frame) {
  return {pub, frame};
}

// A row for a public member that no frame member carries: ToFrame leaves it where it is and
// FromFrame leaves it empty (a tool result's text fill, which its sender runs as it writes).
template <class Public, class PublicMember>
struct NotCarriedField {
  PublicMember Public::*pub;
};

template <class Public, class PublicMember>
constexpr NotCarriedField<Public, PublicMember> NotCarried(PublicMember Public::*pub) {
  return {pub};
}

// Specialised once per public record, beside its frame record's table, with
// `using Frame = <the frame record>;` and `static constexpr auto fields`, a tuple of Same rows
// in the public record's member order.
template <class Public>
struct MirrorTable;

template <class Public>
using FrameOf = typename MirrorTable<Public>::Frame;

namespace mirror_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Moves (from an rvalue) or copies one value across. A value that the frame holds as optional
// where the public record does not (tool result content: absent and empty differ on the wire)
// is present when it comes from the public record, and empty when the frame lacks it.
template <class From, class To>
void carry(From&& from, To& to) {
  using F = std::remove_cvref_t<From>;
  if constexpr (std::is_same_v<F, To>) {
    to = std::forward<From>(from);
  } else if constexpr (IsOptional<To>::value && std::is_same_v<typename To::value_type, F>) {
    to.emplace(std::forward<From>(from));
  } else if constexpr (IsOptional<F>::value && std::is_same_v<typename F::value_type, To>) {
    to = from.has_value() ? *std::forward<From>(from) : To{};
  } else {
    static_assert(sizeof(F) == 0, "the two members of a row must hold the same kind of value");
  }
}

// Carries one row's value from the public record p to the frame f, or back.
template <class Row, class P, class F>
void toFrame(const Row& row, P&& p, F& f) {
  if constexpr (requires { row.frame; }) carry(std::forward<P>(p).*row.pub, f.*row.frame);
}
template <class Row, class F, class P>
void fromFrame(const Row& row, F&& f, P& p) {
  if constexpr (requires { row.frame; }) carry(std::forward<F>(f).*row.frame, p.*row.pub);
}

// Converts to any member's type; counts an aggregate's members below.
struct AnyMember {
  template <class T>
  operator T() const;  // never defined: used only where nothing is evaluated
};

// Returns the number of members of the aggregate T.
template <class T, class... Seen>
constexpr std::size_t memberCount() {
  if constexpr (requires { T{Seen{}..., AnyMember{}}; }) {
    return memberCount<T, Seen..., AnyMember>();
  } else {
    return sizeof...(Seen);
  }
}

template <class Public>
constexpr bool coversEveryMember() {
  return memberCount<Public>() == std::tuple_size_v<decltype(MirrorTable<Public>::fields)>;
}

}  // namespace mirror_detail

}  // namespace extproto
