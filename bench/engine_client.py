"""A client of dorvel-engine for experiments the application does not expose.

It starts `dorvel-engine --serve` the way the application does (the channel
on descriptor 3, the model opened on descriptor 4) and speaks the frames of
engine/protocol.hpp: an 8-byte header (kind, payload length; little-endian
32-bit numbers), then the fields in their fixed order, texts and samples as a
32-bit count followed by the bytes. Any change to protocol.hpp must be made
here too; kProtocolVersion guards against forgetting.
"""

from __future__ import annotations

import array
import fcntl
import os
import socket
import struct
import sys
import time
import wave
from dataclasses import dataclass, field

PROTOCOL_VERSION = 2
HEADER = struct.Struct("<II")
MAX_TEXT_BYTES = 64 * 1024
MAX_REQUEST_SAMPLES = 16000 * 600

LOAD, TRANSCRIBE, CANCEL, PING = 1, 2, 3, 4
READY, SEGMENT, RESULT, FAILURE, PONG = 101, 102, 103, 104, 105

# The bounds protocol.cpp puts on each reply's payload.
_SMALL_FRAME = 4096
_TEXT_FRAME = _SMALL_FRAME + 2 * MAX_TEXT_BYTES
_MAX_PAYLOAD = {
    READY: _TEXT_FRAME,
    SEGMENT: _TEXT_FRAME,
    FAILURE: _TEXT_FRAME,
    RESULT: _TEXT_FRAME + 4 * MAX_TEXT_BYTES,
    PONG: _SMALL_FRAME,
}
FAILURE_CODES = {
    1: "BadRequest", 2: "ModelInvalid", 3: "LoadFailed", 4: "InferenceFailed",
    5: "Cancelled", 6: "Busy", 7: "VersionMismatch",
}


class EngineError(RuntimeError):
    pass


@dataclass
class Decode:
    """DecodeOptions; the defaults are the ones dictation uses."""

    audio_ctx: int = 0
    beam_size: int = 1
    timestamps: bool = False
    temperature: float = 0.0
    temperature_increment: float = 0.2
    # Decode only what voice activity detection finds to be speech (when the
    # engine was given the detector).
    vad: bool = False


@dataclass
class Ready:
    version: int
    gpu_in_use: bool
    vad: bool
    prompt_token_budget: int
    load_ms: int
    system_info: str


@dataclass
class Segment:
    id: int
    index: int
    start_ms: int
    end_ms: int
    no_speech_probability: float
    text: str


@dataclass
class Result:
    id: int
    text: str
    segments: int
    prompt_tokens: int
    prompt_bytes_used: int
    no_speech: bool
    encode_ms: float
    inference_ms: float
    segment_frames: list[Segment] = field(default_factory=list)
    wall_ms: float = 0.0


class _Reader:
    def __init__(self, payload: bytes, what: str):
        self.payload, self.at, self.what = payload, 0, what

    def take(self, size: int) -> bytes:
        if len(self.payload) - self.at < size:
            raise EngineError(f"malformed {self.what} frame: it ends early")
        chunk = self.payload[self.at:self.at + size]
        self.at += size
        return chunk

    def num(self, fmt: str):
        return struct.unpack("<" + fmt, self.take(struct.calcsize(fmt)))[0]

    def flag(self) -> bool:
        raw = self.num("B")
        if raw > 1:
            raise EngineError(f"malformed {self.what} frame: a flag of {raw}")
        return raw == 1

    def text(self, bound: int = MAX_TEXT_BYTES) -> str:
        size = self.num("I")
        if size > bound:
            raise EngineError(f"malformed {self.what} frame: a text of {size} bytes")
        return self.take(size).decode("utf-8", errors="replace")

    def done(self):
        if self.at != len(self.payload):
            raise EngineError(f"malformed {self.what} frame: {len(self.payload) - self.at} bytes left over")


def _text(value: str, bound: int = MAX_TEXT_BYTES) -> bytes:
    raw = value.encode("utf-8")
    if len(raw) > bound:
        raise ValueError(f"a text of {len(raw)} bytes (at most {bound})")
    return struct.pack("<I", len(raw)) + raw


def _frame(kind: int, payload: bytes) -> bytes:
    return HEADER.pack(kind, len(payload)) + payload


def encode_load(use_gpu: bool, flash_attention: bool, threads: int, vad: bool = False) -> bytes:
    return _frame(LOAD, struct.pack("<IBBIB", PROTOCOL_VERSION, use_gpu, flash_attention, threads, vad))


def encode_transcribe(request_id: int, language: str, prompt: str, decode: Decode, samples: array.array,
                      context: str = "") -> bytes:
    if samples.typecode != "f" or samples.itemsize != 4:
        raise ValueError("samples must be an array of 32-bit floats")
    if len(samples) > MAX_REQUEST_SAMPLES:
        raise ValueError(f"{len(samples)} samples (at most {MAX_REQUEST_SAMPLES})")
    payload = b"".join([
        struct.pack("<Q", request_id),
        _text(language, 16),
        _text(prompt),
        _text(context),
        struct.pack("<IIBffB", decode.audio_ctx, decode.beam_size, decode.timestamps,
                    decode.temperature, decode.temperature_increment, decode.vad),
        struct.pack("<I", len(samples)),
        samples.tobytes() if sys.byteorder == "little" else _swapped(samples),
    ])
    return _frame(TRANSCRIBE, payload)


def _swapped(samples: array.array) -> bytes:
    copy = array.array("f", samples)
    copy.byteswap()
    return copy.tobytes()


def decode_reply(kind: int, payload: bytes):
    if kind == READY:
        r = _Reader(payload, "ready")
        value = Ready(r.num("I"), r.flag(), r.flag(), r.num("I"), r.num("I"), r.text())
    elif kind == SEGMENT:
        r = _Reader(payload, "segment")
        value = Segment(r.num("Q"), r.num("I"), r.num("q"), r.num("q"), r.num("f"), r.text())
    elif kind == RESULT:
        r = _Reader(payload, "result")
        value = Result(r.num("Q"), r.text(4 * MAX_TEXT_BYTES), r.num("I"), r.num("I"), r.num("I"), r.flag(),
                       r.num("f"), r.num("f"))
    elif kind == FAILURE:
        r = _Reader(payload, "failure")
        request_id, code, message = r.num("Q"), r.num("I"), r.text()
        value = ("failure", request_id, FAILURE_CODES.get(code, f"code {code}"), message)
    elif kind == PONG:
        r = _Reader(payload, "pong")
        value = ("pong", r.num("Q"))
    else:
        raise EngineError(f"the engine sent a frame of kind {kind}")
    r.done()
    return value


def read_wav_16k_mono(path: str) -> array.array:
    """The samples of a 16-bit 16 kHz mono WAV (the corpus's clean16k clips)."""
    with wave.open(path, "rb") as clip:
        if clip.getframerate() != 16000 or clip.getnchannels() != 1 or clip.getsampwidth() != 2:
            raise ValueError(f"{path}: not 16-bit 16 kHz mono")
        if clip.getnframes() > MAX_REQUEST_SAMPLES:
            raise ValueError(f"{path}: longer than a dictation may be")
        raw = array.array("h", clip.readframes(clip.getnframes()))
    if sys.byteorder != "little":
        raw.byteswap()
    return array.array("f", (value / 32768.0 for value in raw))


class Engine:
    """One dorvel-engine process with one model loaded."""

    def __init__(self, program: str, model_path: str, threads: int = 4, use_gpu: bool = False,
                 flash_attention: bool = True, log_path: str | None = None, load_timeout: float = 120.0):
        self._sock, child_end = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        model_fd = os.open(model_path, os.O_RDONLY | os.O_CLOEXEC)
        log_fd = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600) \
            if log_path else os.open(os.devnull, os.O_WRONLY | os.O_CLOEXEC)
        null_fd = os.open(os.devnull, os.O_RDONLY | os.O_CLOEXEC)
        # Copies above the target numbers, so dup2 onto 3 and 4 always makes a
        # fresh, inheritable descriptor (these copies close at exec).
        high = [fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 100) for fd in (child_end.fileno(), model_fd, log_fd, null_fd)]
        try:
            self._pid = os.posix_spawn(program, [program, "--serve"], os.environ, file_actions=[
                (os.POSIX_SPAWN_DUP2, high[3], 0),
                (os.POSIX_SPAWN_DUP2, high[2], 1),
                (os.POSIX_SPAWN_DUP2, high[2], 2),
                (os.POSIX_SPAWN_DUP2, high[0], 3),
                (os.POSIX_SPAWN_DUP2, high[1], 4),
            ])
        finally:
            for fd in high + [model_fd, log_fd, null_fd]:
                os.close(fd)
            child_end.close()
        self._next_id = 1
        try:
            self._send(encode_load(use_gpu, flash_attention, threads))
            reply = self._receive(load_timeout)
            if isinstance(reply, tuple) and reply[0] == "failure":
                raise EngineError(f"the engine refused the model: {reply[2]}: {reply[3]}")
            if not isinstance(reply, Ready) or reply.version != PROTOCOL_VERSION:
                raise EngineError(f"the engine answered the load with {reply!r}")
            self.ready = reply
        except BaseException:
            self.close()
            raise

    def _send(self, frame: bytes):
        self._sock.settimeout(30)
        self._sock.sendall(frame)

    def _receive_exact(self, size: int, deadline: float) -> bytes:
        chunks, got = [], 0
        while got < size:
            left = deadline - time.monotonic()
            if left <= 0:
                raise EngineError("the engine did not answer in time")
            self._sock.settimeout(left)
            chunk = self._sock.recv(min(size - got, 1 << 20))
            if not chunk:
                raise EngineError("the engine closed the channel")
            chunks.append(chunk)
            got += len(chunk)
        return b"".join(chunks)

    def _receive(self, timeout: float):
        deadline = time.monotonic() + timeout
        kind, length = HEADER.unpack(self._receive_exact(HEADER.size, deadline))
        bound = _MAX_PAYLOAD.get(kind)
        if bound is None:
            raise EngineError(f"the engine sent a frame of kind {kind}")
        if length > bound:
            raise EngineError(f"a frame of kind {kind} of {length} bytes (at most {bound})")
        return decode_reply(kind, self._receive_exact(length, deadline))

    def transcribe(self, samples: array.array, language: str, prompt: str = "", decode: Decode | None = None,
                   timeout: float = 600.0, context: str = "") -> Result:
        request_id = self._next_id
        self._next_id += 1
        started = time.monotonic()
        self._send(encode_transcribe(request_id, language, prompt, decode or Decode(), samples, context))
        segments = []
        while True:
            reply = self._receive(max(1.0, timeout - (time.monotonic() - started)))
            if isinstance(reply, Segment) and reply.id == request_id:
                segments.append(reply)
            elif isinstance(reply, Result) and reply.id == request_id:
                reply.segment_frames = segments
                reply.wall_ms = (time.monotonic() - started) * 1000.0
                return reply
            elif isinstance(reply, tuple) and reply[0] == "failure":
                raise EngineError(f"transcription failed: {reply[2]}: {reply[3]}")
            else:
                raise EngineError(f"unexpected reply {reply!r}")

    def close(self):
        try:
            self._sock.close()
        finally:
            pid, self._pid = getattr(self, "_pid", None), None
            if pid:
                # Closing the channel ends an idle engine; one that is still
                # working is told more firmly.
                for _ in range(50):
                    done, _status = os.waitpid(pid, os.WNOHANG)
                    if done:
                        return
                    time.sleep(0.05)
                os.kill(pid, 9)
                os.waitpid(pid, 0)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def main(argv: list[str]) -> int:
    import argparse
    parser = argparse.ArgumentParser(description="Transcribe 16 kHz mono WAV files through dorvel-engine.")
    parser.add_argument("--engine", required=True)
    parser.add_argument("--model", required=True)
    parser.add_argument("--language", default="en", choices=["en", "uk"])
    parser.add_argument("--prompt", default="")
    parser.add_argument("--audio-ctx", type=int, default=0)
    parser.add_argument("--beam", type=int, default=1)
    parser.add_argument("--timestamps", action="store_true")
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args(argv)
    with Engine(args.engine, args.model, threads=args.threads) as engine:
        print(f"ready: budget {engine.ready.prompt_token_budget} tokens, load {engine.ready.load_ms} ms", file=sys.stderr)
        for path in args.files:
            result = engine.transcribe(read_wav_16k_mono(path), args.language, args.prompt,
                                       Decode(audio_ctx=args.audio_ctx, beam_size=args.beam, timestamps=args.timestamps))
            print(f"{path}\t{result.wall_ms:.0f} ms\tprompt {result.prompt_tokens} tokens\t{result.text.strip()}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
