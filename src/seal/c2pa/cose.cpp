/*
 * Builds and reads the COSE_Sign1 parts of a claim signature on top of the CBOR value model.
 * protected_header and sig_structure produce the bytes a caller signs. sign1_padded wraps that
 * signature, an optional time-stamp token and zero padding into a tagged structure of an exact
 * byte count. parse goes the other way: it accepts tagged or untagged input, requires a nil
 * payload, and collects the algorithm, the DER chain from either header (not both) and the first
 * time-stamp token. The caller signs sig_structure over the same protected bytes it later passes
 * to sign1_padded.
 */
#include "seal/c2pa/cose.h"

#include "seal/c2pa/cbor.h"

namespace seal::cose {

using cbor::Value;

std::string protected_header(int64_t alg, const std::vector<std::string>& chain_der) {
  Value m = Value::map();
  m.members.emplace_back(Value::integer(1), Value::integer(alg));
  Value chain;
  // One certificate is written as a bare byte string and any other count as an array, so an empty
  // chain_der takes the array branch and yields an empty array.
  if (chain_der.size() == 1) {
    chain = Value::bytes(chain_der.front());
  } else {
    chain = Value::array();
    for (const std::string& c : chain_der) chain.items.push_back(Value::bytes(c));
  }
  m.members.emplace_back(Value::integer(33), std::move(chain));
  return cbor::encode(m);
}

std::string sig_structure(std::string_view protected_bytes, std::string_view payload) {
  // The external AAD is the empty byte string. The payload is signed here although the emitted
  // Sign1 carries null in its place, which keeps the payload detached.
  return cbor::encode(Value::array({Value::str("Signature1"), Value::bytes(protected_bytes), Value::bytes(""),
                                    Value::bytes(payload)}));
}

std::optional<std::string> sign1_padded(std::string_view protected_bytes, std::string_view signature,
                                        std::size_t size, std::string_view time_stamp_token) {
  // pad2 < 0: no second member.
  auto build = [&](std::size_t pad, long pad2) {
    Value unprotected = Value::map();
    if (!time_stamp_token.empty()) {
      Value token = Value::map();
      token.add("val", Value::bytes(time_stamp_token));
      Value stamps = Value::map();
      stamps.add("tstTokens", Value::array({std::move(token)}));
      unprotected.add("sigTst2", std::move(stamps));
    }
    // Padding follows the time stamp. Between calls only the pad lengths change, so sizes differ
    // only by the pad bytes and their byte-string heads.
    unprotected.add("pad", Value::bytes(std::string(pad, '\0')));
    if (pad2 >= 0) unprotected.add("pad2", Value::bytes(std::string(static_cast<std::size_t>(pad2), '\0')));
    return cbor::encode(Value::tagged(18, Value::array({Value::bytes(protected_bytes), std::move(unprotected),
                                                        Value::null(), Value::bytes(signature)})));
  };
  // A byte string's head grows at 24 and 256 bytes, so some sizes need the
  // padding split over two members.
  for (long pad2 = -1; pad2 < 40; ++pad2) {
    // base is the encoding with empty padding. Each larger pad2 only adds bytes, so once base
    // exceeds size no later round can fit either.
    const std::size_t base = build(0, pad2).size();
    if (base > size) return std::nullopt;
    const std::size_t slack = size - base;
    // Filling all the slack can overshoot by the longer head the pad needs. With slack 30, pad 30
    // encodes in 32 bytes against 1 for an empty pad (31 over), and k=1 gives pad 29 (31 bytes,
    // exact). Slack 24 has no fit (pad 23 adds 23, pad 24 adds 25), so the loop moves on to pad2 =
    // 0.
    for (std::size_t k = 0; k <= 9 && k <= slack; ++k) {
      std::string s = build(slack - k, pad2);
      if (s.size() == size) return s;
    }
  }
  // Reached when no pad2 below 40 yields an exact fit.
  return std::nullopt;
}

quiba::Result<Sign1> parse(std::string_view bytes) {
  Value v = QUIBA_TRY(cbor::decode(bytes));
  if (v.kind == Value::Kind::Tag) {
    if (v.number != 18) return quiba::fail("COSE tag is not COSE_Sign1");
    // The tag's content is moved out first, because assigning v from its own child would destroy
    // the source during the assignment.
    Value inner = std::move(v.items.front());
    v = std::move(inner);
  }
  if (!v.is_array() || v.items.size() != 4) return quiba::fail("COSE_Sign1 is not an array of four");
  if (!v.items[0].is_bytes() || !v.items[1].is_map() || !v.items[3].is_bytes())
    return quiba::fail("COSE_Sign1 has members of the wrong kind");
  if (v.items[2].kind != Value::Kind::Null) return quiba::fail("COSE_Sign1 payload is not detached");
  Sign1 s;
  s.protected_bytes = v.items[0].text;
  s.signature = v.items[3].text;
  Value prot = Value::map();
  // An empty protected byte string is read as an empty map, as COSE allows.
  if (!s.protected_bytes.empty()) prot = QUIBA_TRY(cbor::decode(s.protected_bytes));
  if (!prot.is_map()) return quiba::fail("COSE protected header is not a map");
  // alg stays unset when label 1 is absent.
  if (const Value* alg = prot.find_int(1)) s.alg = alg->as_int();
  const Value& unprot = v.items[1];
  // The chain may sit under integer label 33 or the text key "x5chain". Within one header, label
  // 33 wins.
  auto chain_in = [](const Value& header) -> const Value* {
    if (const Value* c = header.find_int(33)) return c;
    return header.find("x5chain");
  };
  const Value* p = chain_in(prot);
  const Value* u = chain_in(unprot);
  // A chain found in both headers is refused rather than one of them being picked.
  if (p && u) return quiba::fail("COSE certificate chain in both headers");
  // A chain value that is neither bytes nor an array adds nothing, and then ends in the
  // empty-chain failure below.
  if (const Value* c = p ? p : u) {
    if (c->is_bytes()) {
      s.chain.push_back(c->text);
    } else if (c->is_array()) {
      for (const Value& e : c->items) {
        if (!e.is_bytes()) return quiba::fail("COSE certificate chain holds a non-byte-string");
        s.chain.push_back(e.text);
      }
    }
  }
  if (s.chain.empty()) return quiba::fail("COSE signature without certificate chain");
  // has_time_stamp depends only on a key being present, even when no token can be read from it.
  s.has_time_stamp = unprot.find("sigTst2") != nullptr || unprot.find("sigTst") != nullptr;
  // sigTst2 is tried first. The first key whose tstTokens is a non-empty array stops the search,
  // even when its first entry has no byte-string val.
  for (const char* key : {"sigTst2", "sigTst"}) {
    const Value* stamps = unprot.find(key);
    const Value* tokens = stamps && stamps->is_map() ? stamps->find("tstTokens") : nullptr;
    if (!tokens || !tokens->is_array() || tokens->items.empty()) continue;
    const Value* val = tokens->items.front().find("val");
    if (val && val->is_bytes()) {
      s.time_stamp_token = val->text;
      s.time_stamp_v1 = std::string_view(key) == "sigTst";
    }
    break;
  }
  return s;
}

}  // namespace seal::cose
