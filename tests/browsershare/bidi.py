"""A small WebDriver BiDi client: one WebSocket to a browser's remote port, commands
answered by id, events kept in order. Its asyncio loop runs on a thread of its own so
tests call it like a blocking function."""
import asyncio
import itertools
import json
import threading

import websockets


class BidiError(Exception):
    pass


class Bidi:
    def __init__(self, url, timeout):
        self.timeout = timeout
        self.events = []  # (method, params), as they came
        self._pending = {}
        self._ids = itertools.count(1)
        self._lock = threading.Lock()
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._thread.start()
        self._ws = self._run(self._connect(url))
        self._reader = asyncio.run_coroutine_threadsafe(self._read(), self._loop)

    async def _connect(self, url):
        return await websockets.connect(url, max_size=64 << 20, open_timeout=self.timeout)

    def _run(self, coroutine):
        return asyncio.run_coroutine_threadsafe(coroutine, self._loop).result(self.timeout)

    async def _read(self):
        try:
            async for text in self._ws:
                message = json.loads(text)
                if "id" in message:
                    future = self._pending.pop(message["id"], None)
                    if future is not None and not future.done():
                        future.set_result(message)
                elif message.get("type") == "event":
                    with self._lock:
                        self.events.append((message["method"], message["params"]))
        finally:
            for future in self._pending.values():
                if not future.done():
                    future.set_exception(BidiError("the browser closed the connection"))

    async def _send(self, method, params):
        command_id = next(self._ids)
        future = self._loop.create_future()
        self._pending[command_id] = future
        await self._ws.send(json.dumps({"id": command_id, "method": method, "params": params}))
        return await future

    def call(self, method, **params):
        """The command's result; a BiDi error raises."""
        reply = self._run(self._send(method, params))
        if reply.get("type") == "error":
            raise BidiError("%s: %s %s" % (method, reply.get("error"), reply.get("message")))
        return reply["result"]

    def event_list(self):
        with self._lock:
            return list(self.events)

    def close(self):
        try:
            self._run(self._ws.close())
        except Exception:  # the browser may be gone already
            pass
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(self.timeout)
