<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QObject</name>
    <message>
        <source>str_already_running</source>
        <translation>TavoraServer 正在运行！</translation>
    </message>
</context>
<context>
    <name>messageBox</name>
    <message>
        <source>str_ok</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>TavoraMessageHandler</name>
    <message>
        <source>str_please_connect_same_net</source>
        <translation>请确保您的设备连接在同一网络。</translation>
    </message>
    <message>
        <source>str_can_not_find</source>
        <translation>未连接</translation>
    </message>
</context>
<context>
    <name>imagePlayer</name>
    <message>
        <source>str_loading</source>
        <translation> 加载中... </translation>
    </message>
</context>
<context>
    <name>CircleLoadingProgressBar</name>
    <message>
        <source>str_loading</source>
        <translation>加载中...</translation>
    </message>
</context>
</TS>
