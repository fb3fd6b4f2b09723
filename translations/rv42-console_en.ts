<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>BusFrameModel</name>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>方向</source>
        <translation>Kind</translation>
    </message>
    <message>
        <source>站号</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>功能</source>
        <translation>Fn</translation>
    </message>
    <message>
        <source>寄存器</source>
        <translation>Registers</translation>
    </message>
    <message>
        <source>数值</source>
        <translation>Values</translation>
    </message>
    <message>
        <source>CRC</source>
        <translation>CRC</translation>
    </message>
    <message>
        <source>响应 ms</source>
        <translation>Reply ms</translation>
    </message>
</context>
<context>
    <name>BusPage</name>
    <message>
        <source>选择接在线上的第二个串口（它只收不发），然后按“开始监听”</source>
        <translation>Choose a second port on the line (it only receives), then press &quot;Start listening&quot;</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>接在同一条 RS-485 线上的第二个串口，不能是窗口自己打开的串口</source>
        <translation>A second port on the same RS-485 line; not the port the window has open</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>自动</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>线路的波特率；自动：依次在各个波特率和校验上监听，直到有 CRC 正确的帧</source>
        <translation>The line&apos;s baud rate; Auto: listen at each rate and parity in turn until frames pass their CRC</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>无</source>
        <translation>None</translation>
    </message>
    <message>
        <source>奇</source>
        <translation>Odd</translation>
    </message>
    <message>
        <source>偶</source>
        <translation>Even</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>开始监听</source>
        <translation>Start listening</translation>
    </message>
    <message>
        <source>打开所选串口只收不发：不发送任何数据</source>
        <translation>Opens the chosen port to receive only: nothing is sent</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>暂停显示，监听和抓包照常进行</source>
        <translation>Holds the view; listening and the capture go on</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>把听到的全部帧保存为 pcapng 抓包（可用 Wireshark 打开）</source>
        <translation>Saves every frame heard as a pcapng capture (Wireshark opens it)</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>打开保存过的抓包，重新显示其中的帧和统计</source>
        <translation>Opens a saved capture and shows its frames and statistics again</translation>
    </message>
    <message>
        <source>站号</source>
        <translation>St</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Station address</translation>
    </message>
    <message>
        <source>请求</source>
        <translation>Req</translation>
    </message>
    <message>
        <source>发给该站的 CRC 正确的请求</source>
        <translation>Requests to the station that passed their CRC</translation>
    </message>
    <message>
        <source>应答</source>
        <translation>Rep</translation>
    </message>
    <message>
        <source>该站对请求的应答，含异常应答</source>
        <translation>The station&apos;s replies to requests, exceptions included</translation>
    </message>
    <message>
        <source>异常</source>
        <translation>Exc</translation>
    </message>
    <message>
        <source>异常应答，按异常码计</source>
        <translation>Exception replies, by code</translation>
    </message>
    <message>
        <source>CRC错</source>
        <translation>CRC</translation>
    </message>
    <message>
        <source>CRC 不符的请求和应答</source>
        <translation>Requests and replies whose CRC failed</translation>
    </message>
    <message>
        <source>缺失</source>
        <translation>Miss</translation>
    </message>
    <message>
        <source>没有应答的请求</source>
        <translation>Requests that got no reply</translation>
    </message>
    <message>
        <source>无请求</source>
        <translation>Unp</translation>
    </message>
    <message>
        <source>听到应答却没听到它的请求（迟到的应答也算在内）</source>
        <translation>Replies heard without their request (late replies among them)</translation>
    </message>
    <message>
        <source>冲突</source>
        <translation>Coll</translation>
    </message>
    <message>
        <source>该应答的时刻听到的冲突（两个发送方同时发送，或被噪声打乱的应答）</source>
        <translation>Collisions where the station&apos;s reply was due (two senders at once, or a reply broken up by noise)</translation>
    </message>
    <message>
        <source>中位ms</source>
        <translation>Med ms</translation>
    </message>
    <message>
        <source>响应时间的中位数：从请求的最后一个字节到应答的第一个字节</source>
        <translation>Median response time: from the request&apos;s last byte to the reply&apos;s first</translation>
    </message>
    <message>
        <source>95%ms</source>
        <translation>p95 ms</translation>
    </message>
    <message>
        <source>响应时间的第 95 百分位</source>
        <translation>95th percentile of the response time</translation>
    </message>
    <message>
        <source>最大ms</source>
        <translation>Max ms</translation>
    </message>
    <message>
        <source>最长的响应时间</source>
        <translation>Longest response time</translation>
    </message>
    <message>
        <source>占用%</source>
        <translation>Busy %</translation>
    </message>
    <message>
        <source>该站的请求和应答在监听时间中所占的线路时间</source>
        <translation>The line time of the station&apos;s requests and replies, as a share of the time listened</translation>
    </message>
    <message>
        <source>不成帧</source>
        <translation>No frame</translation>
    </message>
    <message>
        <source>正确</source>
        <translation>ok</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>bad</translation>
    </message>
    <message>
        <source>请先选择要监听的串口</source>
        <translation>Choose the port to listen on first</translation>
    </message>
    <message>
        <source>找不到串口 %1</source>
        <translation>Port %1 not found</translation>
    </message>
    <message>
        <source>%1 是窗口自己打开的串口，不能同时用来监听。请选择接在同一条线上的另一个串口（第二个转换器），它只收不发</source>
        <translation>%1 is the port the window has open and cannot be listened to as well. Choose another port on the same line (a second converter); it only receives</translation>
    </message>
    <message>
        <source>%1 是 Modbus TCP 网关：网关自己管理它的线路，听不到其他主站的帧。请监听线上的串口，或串口服务器的 tcp:// 端口</source>
        <translation>%1 is a Modbus TCP gateway: it runs its line itself and passes on no other master&apos;s frames. Listen on a serial port on the line, or a device server&apos;s tcp:// port</translation>
    </message>
    <message>
        <source>%1 是串口服务器，线路设置在服务器中：请选择它所用的波特率</source>
        <translation>%1 is a device server, which holds the line settings: choose the baud rate it runs at</translation>
    </message>
    <message>
        <source>正在打开 %1……</source>
        <translation>Opening %1…</translation>
    </message>
    <message>
        <source>自动：正在以 %1 监听 %2……</source>
        <translation>Auto: listening on %2 at %1…</translation>
    </message>
    <message>
        <source>正在以 %1 监听 %2，不发送任何数据</source>
        <translation>Listening on %2 at %1; nothing is sent</translation>
    </message>
    <message>
        <source>（自动找到；1 或 2 个停止位都能解出）</source>
        <translation> (found; 1 or 2 stop bits decode alike)</translation>
    </message>
    <message>
        <source>（自动找到）</source>
        <translation> (found)</translation>
    </message>
    <message>
        <source>正在读取抓包 %1（%2，%3）……</source>
        <translation>Reading capture %1 (%2, %3)…</translation>
    </message>
    <message numerus="yes">
        <source>抓包 %1：%2 的线路，%n 条记录</source>
        <translation>
            <numerusform>Capture %1: the line of %2, %n record</numerusform>
            <numerusform>Capture %1: the line of %2, %n records</numerusform>
        </translation>
    </message>
    <message>
        <source>已停止监听 %1</source>
        <translation>Stopped listening on %1</translation>
    </message>
    <message>
        <source>串口 %1 已断开，监听结束</source>
        <translation>Port %1 went away; listening ended</translation>
    </message>
    <message>
        <source>自动：在 %1 种设置（1200 到 115200 bit/s，无校验、偶校验、奇校验）下都没有听到 CRC 正确的帧。转换器是否接在线上（A、B 是否接反），主站是否在轮询？</source>
        <translation>Auto: no frame passed its CRC at any of %1 settings (1200 to 115200 bit/s, no parity, even, odd). Is the converter on the line (A and B the right way round), and is the master polling?</translation>
    </message>
    <message>
        <source>%1 不是本程序保存的 pcapng 抓包，无法打开</source>
        <translation>%1 is not a pcapng capture saved by this program and cannot be opened</translation>
    </message>
    <message>
        <source>抓包 %1 有损坏：只显示了损坏之前的记录</source>
        <translation>Capture %1 is damaged: only the records before the damage are shown</translation>
    </message>
    <message>
        <source>最短 %1 ms，共 %2 次</source>
        <translation>Shortest %1 ms, %2 measured</translation>
    </message>
    <message>
        <source>列表只保留最近的 %1 条，更早的 %2 条只在抓包中</source>
        <translation>The list keeps the newest %1; %2 earlier ones are in the capture only</translation>
    </message>
    <message numerus="yes">
        <source>显示已暂停：暂停后又听到 %n 条</source>
        <translation>
            <numerusform>View paused: %n new row waiting</numerusform>
            <numerusform>View paused: %n new rows waiting</numerusform>
        </translation>
    </message>
    <message>
        <source>抓包已满 %1 MiB，之后的帧不再记入抓包</source>
        <translation>The capture is full at %1 MiB; later frames are not recorded in it</translation>
    </message>
    <message>
        <source>抓包无法写入（%1），之后的帧不再记入抓包</source>
        <translation>The capture cannot be written (%1); later frames are not recorded in it</translation>
    </message>
    <message>
        <source>还没有可保存的抓包：请先开始监听，或打开一个抓包</source>
        <translation>No capture to save yet: start listening, or open a capture</translation>
    </message>
    <message>
        <source>保存抓包</source>
        <translation>Save capture</translation>
    </message>
    <message>
        <source>抓包 (*.pcapng)</source>
        <translation>Captures (*.pcapng)</translation>
    </message>
    <message>
        <source>保存失败: %1</source>
        <translation>Save failed: %1</translation>
    </message>
    <message>
        <source>打开抓包</source>
        <translation>Open capture</translation>
    </message>
    <message>
        <source>抓包 (*.pcapng);;所有文件 (*)</source>
        <translation>Captures (*.pcapng);;All files (*)</translation>
    </message>
    <message>
        <source>无法读取文件 %1</source>
        <translation>Cannot read file %1</translation>
    </message>
    <message>
        <source>正在读取抓包 %1……</source>
        <translation>Reading capture %1…</translation>
    </message>
    <message>
        <source>总线</source>
        <translation>Bus</translation>
    </message>
</context>
<context>
    <name>Catalogue</name>
    <message>
        <source>站地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>随机ID</source>
        <translation>Random ID</translation>
    </message>
    <message>
        <source>DA值</source>
        <translation>DA value</translation>
    </message>
    <message>
        <source>上电值</source>
        <translation>Power-up value</translation>
    </message>
    <message>
        <source>满量程校准</source>
        <translation>Full-scale calibration</translation>
    </message>
    <message>
        <source>输入源</source>
        <translation>Input source</translation>
    </message>
    <message>
        <source>DAC上限</source>
        <translation>DAC upper limit</translation>
    </message>
    <message>
        <source>DAC下限</source>
        <translation>DAC lower limit</translation>
    </message>
    <message>
        <source>输入校准</source>
        <translation>Input calibration</translation>
    </message>
    <message>
        <source>模块温度</source>
        <translation>Module temperature</translation>
    </message>
    <message>
        <source>传感器输入类型</source>
        <translation>Sensor input type</translation>
    </message>
    <message>
        <source>实时物理量</source>
        <translation>Live physical value</translation>
    </message>
    <message>
        <source>显示模式</source>
        <translation>Display mode</translation>
    </message>
    <message>
        <source>转换速率与使能</source>
        <translation>Conversion rate / enable</translation>
    </message>
    <message>
        <source>物理量上限</source>
        <translation>Physical upper limit</translation>
    </message>
    <message>
        <source>物理量下限</source>
        <translation>Physical lower limit</translation>
    </message>
    <message>
        <source>模拟量输入类型</source>
        <translation>Analog input type</translation>
    </message>
    <message>
        <source>实时AD值（协议2）</source>
        <translation>Live AD value (protocol 2)</translation>
    </message>
    <message>
        <source>不支持</source>
        <translation>N/A</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>开启</source>
        <translation>On</translation>
    </message>
    <message>
        <source>设定值</source>
        <translation>Setpoint</translation>
    </message>
    <message>
        <source>AD值</source>
        <translation>AD value</translation>
    </message>
    <message>
        <source>物理量</source>
        <translation>Physical</translation>
    </message>
</context>
<context>
    <name>ChartPanel</name>
    <message>
        <source>温度</source>
        <translation>Temperature</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>读数</source>
        <translation>Reading</translation>
    </message>
    <message>
        <source>间隔</source>
        <translation>Interval</translation>
    </message>
    <message>
        <source> 秒</source>
        <translation> s</translation>
    </message>
    <message>
        <source>不间断</source>
        <translation>Continuous</translation>
    </message>
    <message>
        <source>两次读取之间的时间；一次读取未完成时不会开始下一次</source>
        <translation>Time between two reads; a read never starts before the previous one has finished</translation>
    </message>
    <message>
        <source>0: 每次读取完成后立即开始下一次</source>
        <translation>0: start the next read as soon as one has finished</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>导出CSV</source>
        <translation>Export CSV</translation>
    </message>
    <message>
        <source>保存自上次清除以来的全部采样点（最多 %1 个，约两天的每秒采样）</source>
        <translation>Save all samples since the last clear (at most %1, about two days at one sample a second)</translation>
    </message>
    <message>
        <source>记录曲线报文</source>
        <translation>Log chart frames</translation>
    </message>
    <message>
        <source>在监视窗口中逐条显示曲线的发送和接收报文；不选时只显示一行计数</source>
        <translation>Show every frame the chart sends and receives in the monitor; when off, only a one-line count is shown</translation>
    </message>
    <message>
        <source>串口已断开</source>
        <translation>Port disconnected</translation>
    </message>
    <message>
        <source>串口已关闭</source>
        <translation>Port closed</translation>
    </message>
    <message>
        <source>正在自动查找串口</source>
        <translation>Auto search running</translation>
    </message>
    <message>
        <source>正在自动查找串口，请等查找完成</source>
        <translation>Auto search running, wait until it has finished</translation>
    </message>
    <message>
        <source>串口未打开!</source>
        <translation>Port not open!</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>实时曲线开始: 每 %1 秒读取</source>
        <translation>Live chart started: reading every %1 s</translation>
    </message>
    <message>
        <source>实时曲线开始: 不间断读取</source>
        <translation>Live chart started: reading continuously</translation>
    </message>
    <message>
        <source>实时曲线已停止: </source>
        <translation>Live chart stopped: </translation>
    </message>
    <message>
        <source>实时曲线: 读取 %1 次, 应答 %2 次, 无应答 %3 次 (报文未逐条记录)</source>
        <translation>Live chart: %1 reads, %2 answered, %3 unanswered (frames not logged)</translation>
    </message>
    <message>
        <source>导出失败: %1</source>
        <translation>Export failed: %1</translation>
    </message>
    <message>
        <source>实时曲线已导出: %1 个采样点 → %2</source>
        <translation>Live chart exported: %1 samples → %2</translation>
    </message>
    <message>
        <source>%1 个采样点</source>
        <translation>%1 samples</translation>
    </message>
    <message>
        <source>, 一次读取 %1 ms</source>
        <translation>, last read %1 ms</translation>
    </message>
</context>
<context>
    <name>CommissionPage</name>
    <message>
        <source>不能读取 %1：%2</source>
        <translation>Cannot read %1: %2</translation>
    </message>
    <message>
        <source>不是可用的配置文件 %1：%2</source>
        <translation>Not a usable configuration file %1: %2</translation>
    </message>
    <message>
        <source>奇校验</source>
        <translation>odd parity</translation>
    </message>
    <message>
        <source>偶校验</source>
        <translation>even parity</translation>
    </message>
    <message>
        <source>无校验</source>
        <translation>no parity</translation>
    </message>
    <message>
        <source>%1 bit/s，%2，%3 位停止位</source>
        <translation>%1 bit/s, %2, %3 stop bits</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Addresses</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>新模块得到的地址和通讯参数；新模块按出厂设置（地址 1，9600 bit/s，无校验，1 位停止位）连接</source>
        <translation>The address and line settings new modules are given; new modules are connected as they leave the factory (address 1, 9600 bit/s, no parity, 1 stop bit)</translation>
    </message>
    <message>
        <source>依次分配的地址；线上已在使用的和记录文件中已分配的地址跳过</source>
        <translation>Addresses given out in turn; addresses in use on the line or already given in the record are skipped</translation>
    </message>
    <message>
        <source>配置文件</source>
        <translation>Configuration</translation>
    </message>
    <message>
        <source>rv42ctl backup 或“保存配置…”保存的配置，写入每个模块（其通讯参数不用，用本页的）；空白则不写</source>
        <translation>A configuration saved by rv42ctl backup or &quot;Save configuration…&quot;, written to every module (its line settings are not used, this page&apos;s are); empty: none written</translation>
    </message>
    <message>
        <source>选择配置文件</source>
        <translation>Choose the configuration file</translation>
    </message>
    <message>
        <source>含校准值</source>
        <translation>With calibration</translation>
    </message>
    <message>
        <source>也写入配置文件中的校准值（校准值属于测量它的模块）</source>
        <translation>Also write the calibration values of the file (calibration belongs to the module it was measured on)</translation>
    </message>
    <message>
        <source>记录文件</source>
        <translation>Record</translation>
    </message>
    <message>
        <source>CSV 记录，每个模块一行；已有的记录接着写，其中的地址不再分配；空白则不记录</source>
        <translation>A CSV record, one row per module; an existing record is continued and its addresses are not given again; empty: no record</translation>
    </message>
    <message>
        <source>选择记录文件</source>
        <translation>Choose the record file</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>检查设置和文件后开始，然后逐个连接新模块</source>
        <translation>Check the settings and files, then start; connect the new modules one after another</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>在下一次请求时结束，记录文件保持完整</source>
        <translation>End at the next request; the record stays intact</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>标识号</source>
        <translation>Identity</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>说明</source>
        <translation>Detail</translation>
    </message>
    <message>
        <source>RV42 配置 (*.json)</source>
        <translation>RV42 configuration (*.json)</translation>
    </message>
    <message>
        <source>CSV 表格 (*.csv)</source>
        <translation>CSV table (*.csv)</translation>
    </message>
    <message>
        <source>地址范围有误（起始地址大于结束地址）</source>
        <translation>Wrong address range (the first address is above the last)</translation>
    </message>
    <message>
        <source>不能开始：%1，未发送任何数据</source>
        <translation>Cannot start: %1; nothing was sent</translation>
    </message>
    <message>
        <source>记录文件不能用：%1，未发送任何数据</source>
        <translation>The record cannot be used: %1; nothing was sent</translation>
    </message>
    <message>
        <source>记录 %1 中已有 %2 行：其中已编址的模块不再写入，地址不再分配</source>
        <translation>The record %1 has %2 rows already: the modules in it are not written again and their addresses are not given out</translation>
    </message>
    <message>
        <source>正在检查已在使用的地址…</source>
        <translation>Checking the addresses in use…</translation>
    </message>
    <message>
        <source>已在使用，不再分配的地址：%1</source>
        <translation>Addresses in use, not given out: %1</translation>
    </message>
    <message>
        <source>请连接下一个模块</source>
        <translation>Connect the next module</translation>
    </message>
    <message>
        <source>等待地址 %1 上（%2）的新模块</source>
        <translation>Waiting for a new module at address %1 (%2)</translation>
    </message>
    <message>
        <source>模块 %1 已于 %2 编为地址 %3，不再写入：请换下一个模块</source>
        <translation>Module %1 was given address %3 at %2 and is not written again: connect the next module</translation>
    </message>
    <message>
        <source>正在写入…</source>
        <translation>Writing…</translation>
    </message>
    <message>
        <source>模块 %1：地址 %2，%3</source>
        <translation>Module %1: address %2, %3</translation>
    </message>
    <message>
        <source>；正在重启</source>
        <translation>; restarting</translation>
    </message>
    <message>
        <source>；正在确认它在新地址应答</source>
        <translation>; checking that it answers at its new address</translation>
    </message>
    <message>
        <source>完成: 地址 %1</source>
        <translation>Done: address %1</translation>
    </message>
    <message>
        <source>失败: 模块 %1</source>
        <translation>Failed: module %1</translation>
    </message>
    <message>
        <source>模块 %1 已编为地址 %2（%3）</source>
        <translation>Module %1 now at address %2 (%3)</translation>
    </message>
    <message>
        <source>模块 %1 失败：%2</source>
        <translation>Module %1 failed: %2</translation>
    </message>
    <message>
        <source>记录文件写入失败：%1</source>
        <translation>Writing the record failed: %1</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>记录文件写入失败，已停止</source>
        <translation>Writing the record failed; stopped</translation>
    </message>
    <message>
        <source>串口断开，已停止</source>
        <translation>Port disconnected; stopped</translation>
    </message>
    <message>
        <source>地址已分配完</source>
        <translation>All addresses given out</translation>
    </message>
    <message>
        <source>未能开始</source>
        <translation>Could not start</translation>
    </message>
    <message>
        <source>已结束</source>
        <translation>Ended</translation>
    </message>
    <message>
        <source>%1；%2</source>
        <translation>%1; %2</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>no answer</translation>
    </message>
    <message>
        <source>异常应答 %1（%2）</source>
        <translation>exception reply %1 (%2)</translation>
    </message>
    <message>
        <source>应答有误（噪声或多个模块同时应答）</source>
        <translation>garbled reply (noise, or several modules answering at once)</translation>
    </message>
    <message>
        <source>串口已断开</source>
        <translation>the port went away</translation>
    </message>
    <message>
        <source>请求未能发出</source>
        <translation>the request could not be sent</translation>
    </message>
    <message>
        <source>串口未打开</source>
        <translation>the port is not open</translation>
    </message>
    <message>
        <source>已中断</source>
        <translation>interrupted</translation>
    </message>
    <message>
        <source>已写入通讯参数并重启，在地址 %1（%2 bit/s）应答</source>
        <translation>link settings written and restarted; answers at address %1 (%2 bit/s)</translation>
    </message>
    <message>
        <source>已写入配置中的 %1 项设置，%2</source>
        <translation>%1 settings of the configuration written, %2</translation>
    </message>
    <message>
        <source>已写入，读回时%1</source>
        <translation>written; on read-back: %1</translation>
    </message>
    <message>
        <source>写入 %1，模块中为 %2</source>
        <translation>wrote %1, the module holds %2</translation>
    </message>
    <message>
        <source>地址 %1 上应答的是模块 %2</source>
        <translation>address %1 answers with module %2</translation>
    </message>
    <message>
        <source>重启后 %3 ms 内地址 %1（%2 bit/s）无应答</source>
        <translation>no answer at address %1 (%2 bit/s) within %3 ms of the restart</translation>
    </message>
    <message>
        <source>它在出厂地址 %1 上也仍然应答</source>
        <translation>it still answers at the factory address %1 too</translation>
    </message>
    <message>
        <source>串口未能以 %1 bit/s 打开</source>
        <translation>the port did not open at %1 bit/s</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>配置：%1</source>
        <translation>configuration: %1</translation>
    </message>
    <message>
        <source>通讯参数：%1</source>
        <translation>link settings: %1</translation>
    </message>
    <message>
        <source>重启：%1</source>
        <translation>restart: %1</translation>
    </message>
    <message>
        <source>模块仍在出厂地址 %1（%2 bit/s）</source>
        <translation>the module is still at the factory address %1 (%2 bit/s)</translation>
    </message>
    <message>
        <source>%1，通讯参数已写入一部分（重启后生效）</source>
        <translation>%1, with link settings written in part (they take effect when it restarts)</translation>
    </message>
    <message>
        <source>模块在出厂地址 %1（%2 bit/s），重启后在地址 %3（%4 bit/s）</source>
        <translation>the module is at the factory address %1 (%2 bit/s), and at address %3 (%4 bit/s) once it restarts</translation>
    </message>
    <message>
        <source>模块已重启，未在应在的地址找到</source>
        <translation>the module restarted and was not found where it should be</translation>
    </message>
    <message>
        <source>模块已重启，未确认是否在地址 %1（%2 bit/s）</source>
        <translation>the module restarted; unverified at address %1 (%2 bit/s)</translation>
    </message>
    <message>
        <source>请取下其中一个模块</source>
        <translation>Take one module off</translation>
    </message>
    <message>
        <source>地址 %1（%2）上有两个模块同时应答，应答相互冲突：请取下其中一个</source>
        <translation>Two modules answer at address %1 (%2) at once and their replies collide: take one of them off</translation>
    </message>
    <message>
        <source>网关对广播地址 0 不作应答，未发送</source>
        <translation>a gateway answers nothing at unit 0: not sent</translation>
    </message>
    <message>
        <source>未确认</source>
        <translation>Unverified</translation>
    </message>
    <message>
        <source>未确认: 地址 %1</source>
        <translation>Unverified: address %1</translation>
    </message>
    <message>
        <source>模块 %1 未确认：%2</source>
        <translation>Module %1 unverified: %2</translation>
    </message>
    <message>
        <source>成功 %1 个，失败 %2 个，未确认 %3 个</source>
        <translation>%1 commissioned, %2 failed, %3 unverified</translation>
    </message>
    <message>
        <source>文件大于 %1</source>
        <translation>the file is larger than %1</translation>
    </message>
    <message>
        <source>新模块编址</source>
        <translation>New modules</translation>
    </message>
    <message>
        <source>没有可分配的地址</source>
        <translation>no address to give out</translation>
    </message>
    <message>
        <source>地址 %1 不是模块可用的地址（1 到 247）</source>
        <translation>address %1 is not one a module takes (1 to 247)</translation>
    </message>
    <message>
        <source>模块不支持 %1 bit/s</source>
        <translation>the module does not take %1 bit/s</translation>
    </message>
    <message>
        <source>模块只支持无校验、奇校验或偶校验，1 位或 2 位停止位</source>
        <translation>the module takes parity none, odd or even and 1 or 2 stop bits</translation>
    </message>
    <message>
        <source>出厂通讯参数下的地址 %1 是新模块应答的地址，不能分配</source>
        <translation>address %1 at the factory&apos;s line is where new modules answer: it cannot be given out</translation>
    </message>
    <message>
        <source>线路的通讯参数由串口服务器或网关设定：其后的模块不能从这里改为其他波特率、校验或停止位</source>
        <translation>the line&apos;s settings are set in the device server or gateway: a module behind it cannot be given another rate, parity or stop bits from here</translation>
    </message>
    <message>
        <source>校准值只随配置文件写入：请选择配置文件</source>
        <translation>calibration trims are written only with a configuration: choose a configuration file</translation>
    </message>
    <message>
        <source>记录文件需要文件名</source>
        <translation>the record needs a file name</translation>
    </message>
    <message>
        <source>不能读取记录文件 %1：%2</source>
        <translation>cannot read the record %1: %2</translation>
    </message>
    <message>
        <source>%1 不是编址记录（其第一行不是“%2”）</source>
        <translation>%1 is not a commissioning record (its first line is not &quot;%2&quot;)</translation>
    </message>
    <message>
        <source>%1 第 %2 行不完整（没有行尾，也不是完整的一行）：前面各行完整；请删除或补全该行后重新开始</source>
        <translation>%1, line %2: a row cut short (no line end, not a whole row): the rows before it are whole; remove that line, or complete it, and start again</translation>
    </message>
    <message>
        <source>%1 第 %2 行不是记录中的一行</source>
        <translation>%1, line %2: not a row of the record</translation>
    </message>
    <message>
        <source>%1 第 %2 行不是记录中的一行：%3</source>
        <translation>%1, line %2: not a row of the record: %3</translation>
    </message>
    <message>
        <source>不能写入记录文件 %1：%2</source>
        <translation>cannot write the record %1: %2</translation>
    </message>
    <message>
        <source>不能写入记录文件 %1：%2（该行未写入）</source>
        <translation>cannot write the record %1: %2 (the row is not in it)</translation>
    </message>
    <message>
        <source>不能写入记录文件 %1：%2，已写入的部分未能撤回（%3）：最后一行不完整</source>
        <translation>cannot write the record %1: %2, and the part of the row written could not be taken back (%3): its last line is a row cut short</translation>
    </message>
</context>
<context>
    <name>ExpertView</name>
    <message>
        <source>扩展面板</source>
        <translation>Expert panels</translation>
    </message>
    <message>
        <source>实时曲线</source>
        <translation>Live chart</translation>
    </message>
    <message>
        <source>停止查找</source>
        <translation>Stop search</translation>
    </message>
    <message>
        <source>在下一次尝试时结束自动查找，串口保持关闭</source>
        <translation>End the auto search at its next try; the port stays closed</translation>
    </message>
    <message>
        <source>时间戳</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>在每条记录前加上时间（时:分:秒.毫秒）</source>
        <translation>Put the time before every entry (h:min:s.ms)</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>把监视窗口的全部内容保存到文件（UTF-8）</source>
        <translation>Save the whole monitor to a file (UTF-8)</translation>
    </message>
    <message>
        <source>保存监视内容</source>
        <translation>Save monitor contents</translation>
    </message>
    <message>
        <source>文本 (*.txt)</source>
        <translation>Text (*.txt)</translation>
    </message>
    <message>
        <source>保存失败: %1</source>
        <translation>Save failed: %1</translation>
    </message>
    <message>
        <source>无法载入英文翻译，窗口保持中文</source>
        <translation>The English translation could not be loaded; the window stays in Chinese</translation>
    </message>
    <message>
        <source>回波</source>
        <translation>Echo</translation>
    </message>
    <message>
        <source>自动</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>滤除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>无回波</source>
        <translation>None</translation>
    </message>
    <message>
        <source>有的 RS-485 转换器发送时接收器仍打开，所发的请求会先回到电脑。自动：由打开串口后的第一次通讯判断；滤除：总是去掉回波；无回波：不作处理</source>
        <translation>Some RS-485 converters keep their receiver on while they send, so the request comes back to the PC first. Auto: decided by the first exchange after the port opens; Remove: always cut the echo off; None: leave what comes back as it is</translation>
    </message>
</context>
<context>
    <name>InputPanel</name>
    <message>
        <source>请先选择通道</source>
        <translation>Select a channel first</translation>
    </message>
    <message>
        <source>请先选择<byte value="xd"/>
</source>
        <translation>Select an entry first<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>请先选择模式<byte value="xd"/>
</source>
        <translation>Select a mode first<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>请先选择类型<byte value="xd"/>
</source>
        <translation>Select a type first<byte value="xd"/>
</translation>
    </message>
</context>
<context>
    <name>LinkPanel</name>
    <message>
        <source>请先选择<byte value="xd"/>
</source>
        <translation>Select an entry first<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>复位成功</source>
        <translation>Reset successful</translation>
    </message>
</context>
<context>
    <name>ModuleListPage</name>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>所有波特率</source>
        <translation>All baud rates</translation>
    </message>
    <message>
        <source>在列表中的每个波特率上查找，而不只是串口打开时的波特率</source>
        <translation>Search at every baud rate in the list, not only at the one the port was opened with</translation>
    </message>
    <message>
        <source>逐个地址</source>
        <translation>Address by address</translation>
    </message>
    <message>
        <source>逐个询问每个地址，用于线上还有不回应广播的设备</source>
        <translation>Ask every address in turn, for lines that also carry devices that do not answer a broadcast</translation>
    </message>
    <message>
        <source>扫描</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>标识号</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>输入通道</source>
        <translation>Input channels</translation>
    </message>
    <message>
        <source>应答时间(ms)</source>
        <translation>Response time (ms)</translation>
    </message>
    <message>
        <source>选用</source>
        <translation>Use</translation>
    </message>
    <message>
        <source>以此模块的地址和波特率通讯</source>
        <translation>Communicate at this module&apos;s address and baud rate</translation>
    </message>
    <message>
        <source>地址范围有误（起始地址大于结束地址）</source>
        <translation>Invalid address range (the start address is greater than the end address)</translation>
    </message>
    <message>
        <source>正在扫描……</source>
        <translation>Scanning…</translation>
    </message>
    <message>
        <source>正在扫描 %1 波特率 %2，剩余约 %3 秒</source>
        <translation>Scanning %1 at baud rate %2, about %3 s left</translation>
    </message>
    <message>
        <source>（服务器）</source>
        <translation>(server)</translation>
    </message>
    <message>
        <source>有</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>无</source>
        <translation>No</translation>
    </message>
    <message numerus="yes">
        <source>找到 %n 个模块</source>
        <translation>
            <numerusform>Found %n module</numerusform>
            <numerusform>Found %n modules</numerusform>
        </translation>
    </message>
    <message>
        <source>串口已断开，扫描未完成；%1</source>
        <translation>Port disconnected, scan not finished; %1</translation>
    </message>
    <message>
        <source>已停止；%1</source>
        <translation>Stopped; %1</translation>
    </message>
    <message>
        <source>Modbus TCP 网关的串口波特率在网关中设置，只扫描地址</source>
        <translation>A Modbus TCP gateway sets its line&apos;s rate itself: only addresses are scanned</translation>
    </message>
    <message>
        <source>串口服务器的波特率在服务器中设置，只扫描地址</source>
        <translation>A device server sets its line&apos;s rate itself: only addresses are scanned</translation>
    </message>
    <message>
        <source>模块列表</source>
        <translation>Module list</translation>
    </message>
</context>
<context>
    <name>Monitor</name>
    <message>
        <source>发送: </source>
        <translation>Sent: </translation>
    </message>
    <message>
        <source>接收: </source>
        <translation>Received: </translation>
    </message>
    <message>
        <source>收到: </source>
        <translation>Answer: </translation>
    </message>
    <message>
        <source>串口已断开</source>
        <translation>the port went away</translation>
    </message>
    <message>
        <source>写入超时，报文未能全部发出</source>
        <translation>the write timed out; the frame did not go out whole</translation>
    </message>
    <message>
        <source>串口未接受写入</source>
        <translation>the port did not take the write</translation>
    </message>
    <message>
        <source>（%1）</source>
        <translation> (%1)</translation>
    </message>
    <message>
        <source>发送失败: %1</source>
        <translation>Not sent: %1</translation>
    </message>
</context>
<context>
    <name>OutputPanel</name>
    <message>
        <source>请先选择通道</source>
        <translation>Select a channel first</translation>
    </message>
    <message>
        <source>电压电流值</source>
        <translation>V/mA value</translation>
    </message>
    <message>
        <source>AD值</source>
        <translation>AD value</translation>
    </message>
    <message>
        <source>电流</source>
        <translation>Curr.</translation>
    </message>
    <message>
        <source>电压</source>
        <translation>Volt.</translation>
    </message>
    <message>
        <source>请先选择</source>
        <translation>Select an entry first</translation>
    </message>
</context>
<context>
    <name>PageHost</name>
    <message>
        <source>请先打开串口</source>
        <translation>Open the port first</translation>
    </message>
</context>
<context>
    <name>ParamTablePage</name>
    <message>
        <source>全部读取</source>
        <translation>Read all</translation>
    </message>
    <message>
        <source>写入修改</source>
        <translation>Write changes</translation>
    </message>
    <message>
        <source>只写入新值与当前值不同的参数，每项写后读回校验；通信参数最后写入</source>
        <translation>Writes only the parameters whose new value differs from the current one, reading each back to verify it; communication parameters are written last</translation>
    </message>
    <message>
        <source>保存配置…</source>
        <translation>Save config…</translation>
    </message>
    <message>
        <source>载入配置…</source>
        <translation>Load config…</translation>
    </message>
    <message>
        <source>与文件比较…</source>
        <translation>Compare with file…</translation>
    </message>
    <message>
        <source>含校准值</source>
        <translation>Include calibration</translation>
    </message>
    <message>
        <source>载入配置时也载入校准值（校准值属于测量它的模块）</source>
        <translation>Also load the calibration values when loading a config (a calibration value belongs to the module it was measured on)</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>参数</source>
        <translation>Parameter</translation>
    </message>
    <message>
        <source>当前值</source>
        <translation>Current value</translation>
    </message>
    <message>
        <source>新值</source>
        <translation>New value</translation>
    </message>
    <message>
        <source>单位</source>
        <translation>Unit</translation>
    </message>
    <message>
        <source>寄存器</source>
        <translation>Register</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>通信</source>
        <translation>Communication</translation>
    </message>
    <message>
        <source>输出</source>
        <translation>Output</translation>
    </message>
    <message>
        <source>输入</source>
        <translation>Input</translation>
    </message>
    <message>
        <source>量程</source>
        <translation>Range</translation>
    </message>
    <message>
        <source> 输出%1</source>
        <translation> Output %1</translation>
    </message>
    <message>
        <source>只读</source>
        <translation>Read-only</translation>
    </message>
    <message>
        <source>不能写入：%1</source>
        <translation>Cannot be written: %1</translation>
    </message>
    <message>
        <source>已读取</source>
        <translation>Read OK</translation>
    </message>
    <message>
        <source>读取失败：%1</source>
        <translation>Read failed: %1</translation>
    </message>
    <message>
        <source>站地址须为 0~255 的整数</source>
        <translation>The station address must be a whole number 0~255</translation>
    </message>
    <message>
        <source>串口打不开</source>
        <translation>Cannot open the port</translation>
    </message>
    <message>
        <source>已读取 %1 项参数</source>
        <translation>%1 parameters read</translation>
    </message>
    <message>
        <source>有新值不能写入（标红的单元格，原因见提示），未发送任何数据</source>
        <translation>Some new values cannot be written (red cells, see their tooltips); nothing was sent</translation>
    </message>
    <message>
        <source>没有要写入的新值</source>
        <translation>No new values to write</translation>
    </message>
    <message>
        <source>等待写入</source>
        <translation>Waiting to write</translation>
    </message>
    <message>
        <source>已写入并校验</source>
        <translation>Written and verified</translation>
    </message>
    <message>
        <source>未改变（模块已是此值）</source>
        <translation>Unchanged (the module already holds this value)</translation>
    </message>
    <message>
        <source>失败：%1</source>
        <translation>Failed: %1</translation>
    </message>
    <message>
        <source>未尝试</source>
        <translation>Not tried</translation>
    </message>
    <message>
        <source>通信参数（停止位、校验、波特率、站地址）在模块重启后生效</source>
        <translation>Communication parameters (stop bits, parity, baud rate, station address) take effect after the module restarts</translation>
    </message>
    <message>
        <source>保存配置</source>
        <translation>Save config</translation>
    </message>
    <message>
        <source>RV42 配置 (*.json)</source>
        <translation>RV42 config (*.json)</translation>
    </message>
    <message>
        <source>读取失败，配置未保存：%1</source>
        <translation>Read failed, config not saved: %1</translation>
    </message>
    <message>
        <source>保存失败: %1</source>
        <translation>Save failed: %1</translation>
    </message>
    <message>
        <source>配置已保存到 %1</source>
        <translation>Config saved to %1</translation>
    </message>
    <message>
        <source>不能读取 %1：%2</source>
        <translation>Cannot read %1: %2</translation>
    </message>
    <message>
        <source>不是可用的配置文件 %1：%2</source>
        <translation>Not a usable config file %1: %2</translation>
    </message>
    <message>
        <source>载入配置</source>
        <translation>Load config</translation>
    </message>
    <message>
        <source>已从 %1 载入 %2 项，其中 %3 项与当前值不同</source>
        <translation>Loaded %2 values from %1, %3 of them differ from the current values</translation>
    </message>
    <message>
        <source>；未载入校准值 %1（勾选“含校准值”可载入）</source>
        <translation>; calibration values not loaded: %1 (tick &quot;Include calibration&quot; to load them)</translation>
    </message>
    <message>
        <source>与文件比较</source>
        <translation>Compare with file</translation>
    </message>
    <message>
        <source>与文件相同</source>
        <translation>Same as file</translation>
    </message>
    <message>
        <source>与文件不同：文件中为 %1</source>
        <translation>Differs from file: the file has %1</translation>
    </message>
    <message>
        <source>模块与 %1 相同</source>
        <translation>Module matches %1</translation>
    </message>
    <message>
        <source>%1 项与 %2 不同</source>
        <translation>%1 values differ from %2</translation>
    </message>
    <message>
        <source>文件大于 %1</source>
        <translation>the file is larger than %1</translation>
    </message>
    <message>
        <source>参数表</source>
        <translation>Parameter table</translation>
    </message>
</context>
<context>
    <name>PlantPage</name>
    <message>
        <source>预期</source>
        <translation>expected</translation>
    </message>
    <message>
        <source>有偏差</source>
        <translation>drifted</translation>
    </message>
    <message>
        <source>未读取</source>
        <translation>unread</translation>
    </message>
    <message>
        <source>缺失</source>
        <translation>missing</translation>
    </message>
    <message>
        <source>意外</source>
        <translation>unexpected</translation>
    </message>
    <message>
        <source>已移动</source>
        <translation>moved</translation>
    </message>
    <message>
        <source>在厂区文件预期的位置，标识号相符，设置与批准的配置相同</source>
        <translation>at the place the plant file expects it, with its identity, its settings as approved</translation>
    </message>
    <message>
        <source>在预期的位置，但有设置与批准的配置不同</source>
        <translation>at its expected place, but settings differ from its approved configuration</translation>
    </message>
    <message>
        <source>在预期的位置，但其配置未能读取完整</source>
        <translation>at its expected place, but its configuration could not be read whole</translation>
    </message>
    <message>
        <source>厂区文件预期此模块，本轮未找到</source>
        <translation>the plant file expects this module; the round did not find it</translation>
    </message>
    <message>
        <source>厂区文件在此处没有此模块</source>
        <translation>the plant file has no such module here</translation>
    </message>
    <message>
        <source>厂区文件预期此模块在另一处</source>
        <translation>the plant file expects this module elsewhere</translation>
    </message>
    <message>
        <source>%1 %2（模块 %3）</source>
        <translation>%1 %2 (module %3)</translation>
    </message>
    <message>
        <source>%1 %2</source>
        <translation>%1 %2</translation>
    </message>
    <message>
        <source>设置与 %1 相同</source>
        <translation>settings as in %1</translation>
    </message>
    <message>
        <source>%1 项设置与 %2 不同</source>
        <translation>%1 settings differ from %2</translation>
    </message>
    <message>
        <source>未能读取配置：%1</source>
        <translation>configuration not read: %1</translation>
    </message>
    <message>
        <source>配置未读取（本轮未完成）</source>
        <translation>configuration not read (the round did not finish)</translation>
    </message>
    <message>
        <source>本轮未找到</source>
        <translation>not found in this round</translation>
    </message>
    <message>
        <source>线路断开</source>
        <translation>the line is down</translation>
    </message>
    <message>
        <source>应在 %1 地址 %2</source>
        <translation>expected at %1 address %2</translation>
    </message>
    <message>
        <source>未能读取标识号</source>
        <translation>its identity could not be read</translation>
    </message>
    <message>
        <source>此处应为模块 %1</source>
        <translation>module %1 is expected here</translation>
    </message>
    <message>
        <source>此处预期的模块标识号不同</source>
        <translation>the module expected here has another identity</translation>
    </message>
    <message>
        <source>厂区文件在此处没有模块</source>
        <translation>the plant file has no module here</translation>
    </message>
    <message>
        <source>正在停止：各线路在下一次请求时结束……</source>
        <translation>Stopping: each line ends at its next request…</translation>
    </message>
    <message>
        <source>打开厂区文件…</source>
        <translation>Open plant file…</translation>
    </message>
    <message>
        <source>厂区文件（rv42ctl inventory 和 drift 所用的 JSON 文件）列出各线路和其上预期的模块</source>
        <translation>The plant file (the JSON file of rv42ctl inventory and drift) lists the lines and the modules expected on them</translation>
    </message>
    <message>
        <source>运行一轮</source>
        <translation>Run a round</translation>
    </message>
    <message>
        <source>同时查看每条线路：找出模块，与厂区文件对照，并读取每个预期模块的设置与批准的配置比较</source>
        <translation>Looks at every line at once: finds the modules, places them against the plant file, and reads each expected module&apos;s settings to compare them with its approved configuration</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>各线路在下一次请求时结束，已找到的保留</source>
        <translation>Each line ends at its next request; what was found so far stays</translation>
    </message>
    <message>
        <source>线路 / 地址</source>
        <translation>Line / address</translation>
    </message>
    <message>
        <source>标识号</source>
        <translation>Identity</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>说明</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>参数</source>
        <translation>Parameter</translation>
    </message>
    <message>
        <source>批准值</source>
        <translation>Approved</translation>
    </message>
    <message>
        <source>模块值</source>
        <translation>Module</translation>
    </message>
    <message>
        <source>单位</source>
        <translation>Unit</translation>
    </message>
    <message>
        <source>未打开厂区文件</source>
        <translation>No plant file open</translation>
    </message>
    <message>
        <source>厂区 %1：%2</source>
        <translation>Plant %1: %2</translation>
    </message>
    <message>
        <source>打开厂区文件</source>
        <translation>Open plant file</translation>
    </message>
    <message>
        <source>厂区文件 (*.json)</source>
        <translation>Plant files (*.json)</translation>
    </message>
    <message>
        <source>线路 %1 条，预期模块 %2 个；按“运行一轮”查看</source>
        <translation>Lines: %1, expected modules: %2; press &quot;Run a round&quot; to look at them</translation>
    </message>
    <message>
        <source>请先打开厂区文件</source>
        <translation>Open a plant file first</translation>
    </message>
    <message>
        <source>正在运行一轮：每条线路同时查看……</source>
        <translation>Running a round: every line at once…</translation>
    </message>
    <message>
        <source>本轮未完成</source>
        <translation>The round did not finish</translation>
    </message>
    <message>
        <source>线路 %1 条，其中有问题 %2 条；与批准相同 %3 个，有偏差 %4 个，未读取 %5 个，缺失 %6 个，意外 %7 个，已移动 %8 个；请求 %9 次</source>
        <translation>Lines: %1, with trouble: %2; as approved: %3, drifted: %4, unread: %5, missing: %6, unexpected: %7, moved: %8; requests: %9</translation>
    </message>
    <message>
        <source>已停止，本轮不完整：%1</source>
        <translation>Stopped, the round is not whole: %1</translation>
    </message>
    <message>
        <source>断开</source>
        <translation>down</translation>
    </message>
    <message>
        <source>中断</source>
        <translation>lost</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>stopped</translation>
    </message>
    <message>
        <source>正常</source>
        <translation>up</translation>
    </message>
    <message>
        <source>批准的配置：%1</source>
        <translation>approved configuration: %1</translation>
    </message>
    <message>
        <source>运行一轮后，选中模块即列出其设置与批准的配置的不同</source>
        <translation>After a round, select a module to list how its settings differ from its approved configuration</translation>
    </message>
    <message>
        <source>选中一个模块，列出其设置与批准的配置的不同</source>
        <translation>Select a module to list how its settings differ from its approved configuration</translation>
    </message>
    <message>
        <source>%1：%2，没有可比较的设置</source>
        <translation>%1: %2, no settings to compare</translation>
    </message>
    <message>
        <source>%1：厂区文件在此处没有此模块，没有批准的配置可比较</source>
        <translation>%1: the plant file has no such module here, no approved configuration to compare with</translation>
    </message>
    <message>
        <source>%1：%2；只在预期的位置比较设置</source>
        <translation>%1: %2; settings are compared at the expected place only</translation>
    </message>
    <message>
        <source>%1：与批准的配置 %2 相同（比较了 %3 项设置）</source>
        <translation>%1: as approved in %2 (%3 settings compared)</translation>
    </message>
    <message>
        <source>%1：%2 项设置与批准的配置 %3 不同（共比较 %4 项）</source>
        <translation>%1: %2 settings differ from the approved configuration %3 (%4 compared)</translation>
    </message>
    <message>
        <source>全厂</source>
        <translation>Plant</translation>
    </message>
    <message>
        <source>文本</source>
        <translation>text</translation>
    </message>
    <message>
        <source>线路的列表</source>
        <translation>a list of lines</translation>
    </message>
    <message>
        <source>对象（{…}）</source>
        <translation>an object ({…})</translation>
    </message>
    <message>
        <source>波特率的列表</source>
        <translation>a list of rates</translation>
    </message>
    <message>
        <source>true 或 false</source>
        <translation>true or false</translation>
    </message>
    <message>
        <source>以地址为键的对象</source>
        <translation>an object of addresses</translation>
    </message>
    <message>
        <source>含“approved”的对象</source>
        <translation>an object with &quot;approved&quot;</translation>
    </message>
    <message>
        <source>%1 大于此类文件最多可有的 %2</source>
        <translation>%1 is larger than the %2 such a file may hold</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>the file</translation>
    </message>
    <message>
        <source>不能读取：%1</source>
        <translation>cannot be read: %1</translation>
    </message>
    <message>
        <source>不是有效的 JSON（第 %1 字节：%2）</source>
        <translation>not valid JSON (at byte %1: %2)</translation>
    </message>
    <message>
        <source>不是厂区文件：“format”不是“%1”</source>
        <translation>not a plant file: &quot;format&quot; is not &quot;%1&quot;</translation>
    </message>
    <message>
        <source>不支持格式版本 %1（本程序读取版本 %2）</source>
        <translation>format version %1 is not supported (this program reads version %2)</translation>
    </message>
    <message>
        <source>（不是数字）</source>
        <translation>(not a number)</translation>
    </message>
    <message>
        <source>缺少此项</source>
        <translation>missing</translation>
    </message>
    <message>
        <source>应为%1</source>
        <translation>must be %1</translation>
    </message>
    <message>
        <source>为空</source>
        <translation>is empty</translation>
    </message>
    <message>
        <source>未知的键“%1”</source>
        <translation>unknown key &quot;%1&quot;</translation>
    </message>
    <message>
        <source>共 %1 条线路，多于一台电脑查看的 %2 条（请给每台电脑一个只含其线路的文件）</source>
        <translation>%1 lines, more than the %2 one computer looks at (give each computer a file of its own lines)</translation>
    </message>
    <message>
        <source>线路 %1 已用此名称</source>
        <translation>line %1 has this name already</translation>
    </message>
    <message>
        <source>“%1”不是任何串口</source>
        <translation>&quot;%1&quot; names no port</translation>
    </message>
    <message>
        <source>线路“%1”已在此串口上：一个串口只有一条线路</source>
        <translation>line &quot;%1&quot; is on this port already: one line a port</translation>
    </message>
    <message>
        <source>%1 不是模块可由电脑设置的波特率</source>
        <translation>%1 is not a rate the module can be set to from a PC</translation>
    </message>
    <message>
        <source>%1 写了两次</source>
        <translation>%1 is given twice</translation>
    </message>
    <message>
        <source>串口服务器或网关的线路只有一个波特率：请只写这一个</source>
        <translation>a device server or gateway runs its line at one rate: give that one</translation>
    </message>
    <message>
        <source>“%1”不是 1 到 247 的地址列表（如“1-32”或“1,5,17”）</source>
        <translation>&quot;%1&quot; is not a list of addresses 1..247 such as &quot;1-32&quot; or &quot;1,5,17&quot;</translation>
    </message>
    <message>
        <source>直连的串口线路不能共用：RS-485 只有一个主站，在此线路上就是这台电脑（其他主站轮询的线路须经其网关或串口服务器连接）</source>
        <translation>a direct serial line cannot be shared: RS-485 has one master, and on this line it is this computer (a line another master polls is reached through its gateway or device server)</translation>
    </message>
    <message>
        <source>“%1”不是 1 到 247 的地址</source>
        <translation>&quot;%1&quot; is not an address 1..247</translation>
    </message>
    <message>
        <source>地址 %1 不在线路的地址中</source>
        <translation>address %1 is not among the line&apos;s addresses</translation>
    </message>
    <message>
        <source>应为 0 到 65535 的整数</source>
        <translation>must be a whole number 0..65535</translation>
    </message>
    <message>
        <source>此标识号已在 %1 处</source>
        <translation>this identity is expected at %1 already</translation>
    </message>
    <message>
        <source>不能读取 %1：%2</source>
        <translation>cannot read %1: %2</translation>
    </message>
    <message>
        <source>%1 不是可用的配置文件：%2</source>
        <translation>%1 is not a usable configuration file: %2</translation>
    </message>
    <message>
        <source>第 %1 条线路：</source>
        <translation>line #%1: </translation>
    </message>
    <message>
        <source>线路“%1”：</source>
        <translation>line &quot;%1&quot;: </translation>
    </message>
    <message>
        <source>%1：</source>
        <translation>%1: </translation>
    </message>
    <message>
        <source>不能使用厂区文件 %1：%2。未发送任何数据</source>
        <translation>Cannot use the plant file %1: %2. Nothing was sent</translation>
    </message>
    <message>
        <source>本机串口不支持波特率 %1</source>
        <translation>This computer&apos;s serial port does not support baud rate %1</translation>
    </message>
    <message>
        <source>找不到该串口</source>
        <translation>Port not found</translation>
    </message>
    <message>
        <source>找不到串口设备 %1</source>
        <translation>Port device %1 not found</translation>
    </message>
    <message>
        <source>串口已被其他程序占用</source>
        <translation>The port is in use by another program</translation>
    </message>
    <message>
        <source>没有打开 %1 的权限（请将当前用户加入 dialout 组后重新登录）</source>
        <translation>No permission to open %1 (add the current user to the dialout group and log in again)</translation>
    </message>
    <message>
        <source>没有打开该串口的权限</source>
        <translation>No permission to open this port</translation>
    </message>
    <message>
        <source>系统无法打开该串口（%1）</source>
        <translation>The system would not open the port (%1)</translation>
    </message>
    <message>
        <source>串口不接受线路设置（波特率 %1）</source>
        <translation>The port would not take the line settings (baud rate %1)</translation>
    </message>
    <message>
        <source>窗口已打开此串口，本轮不使用它</source>
        <translation>The window has this port open: the round leaves it alone</translation>
    </message>
    <message>
        <source>网关连不到其串口一侧（异常 0A）</source>
        <translation>The gateway cannot reach its serial side (exception 0A)</translation>
    </message>
    <message>
        <source>本轮中串口断开：其后的模块未询问</source>
        <translation>Lost during the round: the modules after it were not asked</translation>
    </message>
    <message>
        <source>找不到主机</source>
        <translation>Host not found</translation>
    </message>
    <message>
        <source>连接被拒绝</source>
        <translation>Connection refused</translation>
    </message>
    <message>
        <source>在连接时限内没有应答</source>
        <translation>No answer within the connect time-out</translation>
    </message>
    <message>
        <source>串口不支持 RS-485 模式（%1）</source>
        <translation>The port does not support RS-485 mode (%1)</translation>
    </message>
    <message>
        <source>串口不能控制 RTS 线（%1）</source>
        <translation>The port cannot drive its RTS line (%1)</translation>
    </message>
    <message>
        <source>另一种值</source>
        <translation>of another kind</translation>
    </message>
    <message>
        <source>线路“%1”以另一种方式指向同一主机和端口（tcp:// 为串口服务器，mbtcp:// 为 Modbus TCP 网关）：一台服务器只能是其中一种</source>
        <translation>line “%1” names the same host and port as the other kind (tcp:// a device server, mbtcp:// a Modbus TCP gateway): one server is one of them</translation>
    </message>
    <message>
        <source>线路“%1”在同一网关或串口服务器后，波特率为 %2：一条总线只有一个波特率</source>
        <translation>line “%1” is behind the same gateway or device server at %2: a bus runs at one rate</translation>
    </message>
    <message>
        <source>线路“%1”在同一网关或串口服务器后，却%2：同一服务器的线路共用其总线，须同为共用或同为不共用</source>
        <translation>line “%1”, behind the same gateway or device server, is %2: the lines of one server share its bus, and are shared or not alike</translation>
    </message>
    <message>
        <source>为共用</source>
        <translation>shared</translation>
    </message>
    <message>
        <source>为不共用</source>
        <translation>not shared</translation>
    </message>
    <message>
        <source>地址 %1 已在同一网关或串口服务器后的线路“%2”上查询</source>
        <translation>address %1 is asked on line “%2” behind the same gateway or device server already</translation>
    </message>
</context>
<context>
    <name>PortLoan</name>
    <message>
        <source>正在自动查找串口，请等查找完成</source>
        <translation>Auto search running, wait until it has finished</translation>
    </message>
    <message>
        <source>串口 %1 未能重新打开</source>
        <translation>Port %1 could not be reopened</translation>
    </message>
    <message>
        <source>串口 %1 已按所选模块的波特率 %2 重新打开</source>
        <translation>Port %1 reopened at the chosen module&apos;s baud rate %2</translation>
    </message>
    <message>
        <source>扩展页面正在使用串口，请等它完成或按“停止”</source>
        <translation>An expert page is using the port: wait until it has finished, or press Stop</translation>
    </message>
</context>
<context>
    <name>RangePanel</name>
    <message>
        <source>请先选择通道</source>
        <translation>Select a channel first</translation>
    </message>
    <message>
        <source>请先选择<byte value="xd"/>
</source>
        <translation>Select an entry first<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>请先选择类型<byte value="xd"/>
</source>
        <translation>Select a type first<byte value="xd"/>
</translation>
    </message>
</context>
<context>
    <name>RoundTrip</name>
    <message>
        <source>串口已断开: COM%1</source>
        <translation>Port disconnected: COM%1</translation>
    </message>
    <message>
        <source>正在自动查找串口，请等查找完成</source>
        <translation>Auto search running, wait until it has finished</translation>
    </message>
    <message>
        <source>扩展页面正在使用串口，请等它完成</source>
        <translation>An expert page is using the port, wait until it has finished</translation>
    </message>
    <message>
        <source>命令无法转换: </source>
        <translation>Command cannot be converted: </translation>
    </message>
    <message>
        <source>串口未打开!</source>
        <translation>Port not open!</translation>
    </message>
    <message>
        <source>异常应答: 功能码 %1, 异常码 %2 (%3)</source>
        <translation>Exception reply: function %1, exception code %2 (%3)</translation>
    </message>
    <message>
        <source>缺少异常码</source>
        <translation>no exception code</translation>
    </message>
    <message>
        <source>Modbus TCP 网关关闭了空闲的连接，已重新连接</source>
        <translation>The Modbus TCP gateway had closed the idle connection; connected again</translation>
    </message>
    <message>
        <source>事务号不符（迟到的应答）</source>
        <translation>another transaction id (a late reply)</translation>
    </message>
    <message>
        <source>单元标识不符</source>
        <translation>another unit id</translation>
    </message>
    <message>
        <source>长度字段与数据不符</source>
        <translation>length field does not match the data</translation>
    </message>
    <message>
        <source>协议标识不是 0</source>
        <translation>protocol id is not 0</translation>
    </message>
    <message>
        <source>报文不完整</source>
        <translation>frame cut short</translation>
    </message>
    <message>
        <source>已丢弃网关报文 %1 个: %2</source>
        <translation>Gateway frames dropped: %1, %2</translation>
    </message>
    <message>
        <source>检测到回波: 已滤除</source>
        <translation>Echo detected: removed</translation>
    </message>
    <message>
        <source>回波与所发请求不符: 只有其后校验正确的应答才被取用</source>
        <translation>The echo does not match the request sent: only a reply with a valid CRC after it is taken</translation>
    </message>
</context>
<context>
    <name>SearchFrontEnd</name>
    <message>
        <source>扩展页面正在使用串口，请等它完成</source>
        <translation>An expert page is using the port, wait until it has finished</translation>
    </message>
    <message>
        <source>正在停止查找…</source>
        <translation>Stopping the search…</translation>
    </message>
    <message>
        <source>开始检测: COM-%1, 波特率 = %2</source>
        <translation>Testing: COM-%1, baud rate = %2</translation>
    </message>
    <message>
        <source>完成检测: COM-%1, 波特率 = %2, </source>
        <translation>Tested: COM-%1, baud rate = %2, </translation>
    </message>
    <message>
        <source>通讯正常</source>
        <translation>communication OK</translation>
    </message>
    <message>
        <source>通讯超时</source>
        <translation>communication timeout</translation>
    </message>
    <message>
        <source>查找已停止</source>
        <translation>Search stopped</translation>
    </message>
    <message>
        <source>检测完成!</source>
        <translation>Search complete!</translation>
    </message>
</context>
<context>
    <name>TestPage</name>
    <message>
        <source>合格</source>
        <translation>PASS</translation>
    </message>
    <message>
        <source>临界</source>
        <translation>Marginal</translation>
    </message>
    <message>
        <source>不合格</source>
        <translation>FAIL</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>已中止</source>
        <translation>Aborted</translation>
    </message>
    <message>
        <source>未进行</source>
        <translation>Not run</translation>
    </message>
    <message>
        <source>测试步骤 %1</source>
        <translation>Test step %1</translation>
    </message>
    <message>
        <source>基准表读数</source>
        <translation>Meter reading</translation>
    </message>
    <message>
        <source>步骤 %1「%2」：请输入基准表的读数（%3）</source>
        <translation>Step %1 &quot;%2&quot;: type what the meter shows (%3)</translation>
    </message>
    <message>
        <source>选择测试计划</source>
        <translation>Choose the test plan</translation>
    </message>
    <message>
        <source>测试计划 (*.json)</source>
        <translation>Test plans (*.json)</translation>
    </message>
    <message>
        <source>选择记录目录</source>
        <translation>Choose the record folder</translation>
    </message>
    <message>
        <source>测试计划</source>
        <translation>Test plan</translation>
    </message>
    <message>
        <source>测试计划文件（JSON），rv42ctl test 使用的同一文件</source>
        <translation>The test plan file (JSON), the same file rv42ctl test takes</translation>
    </message>
    <message>
        <source>记录目录</source>
        <translation>Records</translation>
    </message>
    <message>
        <source>每次测试的记录（以模块标识号和时间命名）、证书和索引 records.csv 保存在此目录</source>
        <translation>Each run&apos;s record (named by the module&apos;s identity and the time), its certificate and the index records.csv go into this folder</translation>
    </message>
    <message>
        <source>基准表</source>
        <translation>Meter</translation>
    </message>
    <message>
        <source>scpi://主机[:5025]、serial:COM4,9600 或 manual（手动输入读数）；不用时空白</source>
        <translation>scpi://host[:5025], serial:COM4,9600 or manual (typed); empty: no meter</translation>
    </message>
    <message>
        <source>测量模块输出的基准万用表：网络 SCPI、串口 SCPI，或由操作员读表后输入</source>
        <translation>The reference meter that measures the module&apos;s outputs: SCPI over the network or a serial port, or read by the operator and typed in</translation>
    </message>
    <message>
        <source>操作员</source>
        <translation>Operator</translation>
    </message>
    <message>
        <source>模块标识号</source>
        <translation>Module identity</translation>
    </message>
    <message>
        <source>可用条码枪扫描；空白则不核对</source>
        <translation>A barcode scanner may type it; empty: not checked</translation>
    </message>
    <message>
        <source>被测模块应有的标识号；不符时在写入任何数据之前结束测试（错误）</source>
        <translation>The identity the module under test must have; another ends the test before anything is written (error)</translation>
    </message>
    <message>
        <source>失败后继续</source>
        <translation>Go on after a failure</translation>
    </message>
    <message>
        <source>某一步不合格时继续进行后面的步骤（出错或停止时仍然结束）</source>
        <translation>Go on with the next steps when one fails (an error or a stop still ends the test)</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>检查测试计划和设置后开始测试</source>
        <translation>Check the plan and the settings, then start the test</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>在下一次请求时结束测试，输出恢复原值，记录照常保存</source>
        <translation>End the test at its next request; the outputs are put back and the record is kept</translation>
    </message>
    <message>
        <source>打开证书</source>
        <translation>Open certificate</translation>
    </message>
    <message>
        <source>在浏览器中打开本次测试的证书（可打印）</source>
        <translation>Open this run&apos;s certificate in the browser (printable)</translation>
    </message>
    <message>
        <source>步骤</source>
        <translation>Step</translation>
    </message>
    <message>
        <source>名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>测量值</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>限值</source>
        <translation>Limits</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>prompt</translation>
    </message>
    <message>
        <source>（共 %1 项）</source>
        <translation> (%1 in all)</translation>
    </message>
    <message>
        <source>进行中…</source>
        <translation>Running…</translation>
    </message>
    <message>
        <source>测试计划不能用：%1，未发送任何数据</source>
        <translation>The test plan cannot be used: %1; nothing was sent</translation>
    </message>
    <message>
        <source>请先选择记录目录</source>
        <translation>Choose the record folder first</translation>
    </message>
    <message>
        <source>记录目录 %1 不能写入，未发送任何数据</source>
        <translation>The record folder %1 cannot be written into; nothing was sent</translation>
    </message>
    <message>
        <source>模块标识号“%1”不是 0 到 65535 的整数</source>
        <translation>The module identity &quot;%1&quot; is not a whole number from 0 to 65535</translation>
    </message>
    <message>
        <source>基准表设置不能用：%1</source>
        <translation>The meter cannot be used: %1</translation>
    </message>
    <message>
        <source>该测试计划要读基准表：请填写基准表（scpi://主机、serial:串口 或 manual）</source>
        <translation>This test plan reads a meter: fill in the meter (scpi://host, serial:port or manual)</translation>
    </message>
    <message>
        <source>站地址须为 1 到 247 的整数</source>
        <translation>The station address must be a whole number from 1 to 247</translation>
    </message>
    <message>
        <source>串口未能打开（%1）</source>
        <translation>The port did not open (%1)</translation>
    </message>
    <message>
        <source>基准表不能用：%1</source>
        <translation>The meter cannot be used: %1</translation>
    </message>
    <message>
        <source>记录未能保存：%1</source>
        <translation>The record could not be kept: %1</translation>
    </message>
    <message>
        <source>证书未能保存：%1</source>
        <translation>The certificate could not be written: %1</translation>
    </message>
    <message>
        <source>未能开始</source>
        <translation>Could not start</translation>
    </message>
    <message>
        <source>测试中…</source>
        <translation>Testing…</translation>
    </message>
    <message>
        <source>模块 %1，地址 %2</source>
        <translation>Module %1, address %2</translation>
    </message>
    <message>
        <source>地址 %1 上的模块未应答</source>
        <translation>The module at address %1 did not answer</translation>
    </message>
    <message>
        <source>记录文件：%1</source>
        <translation>Record file: %1</translation>
    </message>
    <message>
        <source>测试未完成</source>
        <translation>The test did not finish</translation>
    </message>
    <message>
        <source>测试</source>
        <translation>Test</translation>
    </message>
    <message>
        <source>原因：%1</source>
        <translation>Reason: %1</translation>
    </message>
    <message>
        <source>无读数</source>
        <translation>no value</translation>
    </message>
    <message>
        <source>（%1 个样本，%2..%3）</source>
        <translation> (%1 samples, %2..%3)</translation>
    </message>
    <message>
        <source>，期望 %1</source>
        <translation>, expected %1</translation>
    </message>
    <message>
        <source>，无限值</source>
        <translation>, no limits</translation>
    </message>
    <message>
        <source>，限值 %1</source>
        <translation>, limits %1</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>读取设置</source>
        <translation>reading the settings</translation>
    </message>
    <message>
        <source>读取 %1</source>
        <translation>reading %1</translation>
    </message>
    <message>
        <source>写入设置</source>
        <translation>writing the settings</translation>
    </message>
    <message>
        <source>写入 %1</source>
        <translation>writing %1</translation>
    </message>
    <message>
        <source>写入设置后读回</source>
        <translation>reading the settings back after writing them</translation>
    </message>
    <message>
        <source>写入 %1 后读回</source>
        <translation>reading %1 back after writing it</translation>
    </message>
    <message>
        <source>%1（%2 %）</source>
        <translation>%1 (%2 %)</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>写入后读回时%1</source>
        <translation>written, read-back: %1</translation>
    </message>
    <message>
        <source>写入 %1，模块中为 %2</source>
        <translation>wrote %1, the module holds %2</translation>
    </message>
    <message>
        <source>识别</source>
        <translation>identify</translation>
    </message>
    <message>
        <source>配置</source>
        <translation>configure</translation>
    </message>
    <message>
        <source>设定</source>
        <translation>set</translation>
    </message>
    <message>
        <source>测量</source>
        <translation>measure</translation>
    </message>
    <message>
        <source>回路检查</source>
        <translation>loop</translation>
    </message>
    <message>
        <source>仪表</source>
        <translation>meter</translation>
    </message>
    <message>
        <source>输出校准</source>
        <translation>calibrate-output</translation>
    </message>
    <message>
        <source>恢复</source>
        <translation>restore</translation>
    </message>
    <message>
        <source>out%1 满量程</source>
        <translation>out%1 full scale</translation>
    </message>
    <message>
        <source>标识号</source>
        <translation>identity</translation>
    </message>
    <message>
        <source>in%1 于 %2 %（%3 %4）</source>
        <translation>in%1 at %2 % (%3 %4)</translation>
    </message>
    <message>
        <source>in%1 于 %2 %3</source>
        <translation>in%1 at %2 %3</translation>
    </message>
    <message>
        <source>out%1 于 %2 %3（基准表）</source>
        <translation>out%1 at %2 %3 (meter)</translation>
    </message>
    <message>
        <source>out%1（基准表）</source>
        <translation>out%1 (meter)</translation>
    </message>
    <message>
        <source>out%1 校准后满量程误差</source>
        <translation>out%1 full-scale error as left</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>stopped</translation>
    </message>
    <message>
        <source>未进行：测试已停止</source>
        <translation>not reached: stopped</translation>
    </message>
    <message>
        <source>已确认</source>
        <translation>confirmed</translation>
    </message>
    <message>
        <source>操作员在提示处停止：%1</source>
        <translation>the operator stopped at: %1</translation>
    </message>
    <message>
        <source>提示未得到操作员的回答</source>
        <translation>the prompt had no answer</translation>
    </message>
    <message>
        <source>%1 失败：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>%1 写入 %2，模块中为 %3</source>
        <translation>%1: wrote %2, the module holds %3</translation>
    </message>
    <message>
        <source>测试计划要读基准表，但未填写基准表</source>
        <translation>the plan reads a meter and none was given</translation>
    </message>
    <message>
        <source>基准表未给出读数</source>
        <translation>the meter gave no reading</translation>
    </message>
    <message>
        <source>标识号 %1，与应有的一致</source>
        <translation>identity %1, as expected</translation>
    </message>
    <message>
        <source>标识号 %1</source>
        <translation>identity %1</translation>
    </message>
    <message>
        <source>模块标识号为 %1，不是应有的 %2；未写入任何数据</source>
        <translation>the module&apos;s identity is %1, not the %2 expected; nothing was written</translation>
    </message>
    <message>
        <source>已写入并读回 %1 项，%2 项未变</source>
        <translation>%1 written and read back, %2 unchanged</translation>
    </message>
    <message>
        <source>已恢复原值：%1</source>
        <translation>put back as found: %1</translation>
    </message>
    <message>
        <source>无需恢复</source>
        <translation>nothing to put back</translation>
    </message>
    <message>
        <source>已测量</source>
        <translation>measured</translation>
    </message>
    <message>
        <source>%2 次读数中有 %1 次失败</source>
        <translation>%1 of %2 readings failed</translation>
    </message>
    <message>
        <source>in%1.range 的代码为 %2，不是模块的模拟量量程</source>
        <translation>in%1.range holds code %2, which is no analog range the module lists</translation>
    </message>
    <message>
        <source>in%1 的量程为 %2（电流），而测试点以 %3 给出</source>
        <translation>in%1&apos;s range is %2, a current; the points are in %3</translation>
    </message>
    <message>
        <source>in%1 的量程为 %2（电压），而测试点以 %3 给出</source>
        <translation>in%1&apos;s range is %2, a voltage; the points are in %3</translation>
    </message>
    <message>
        <source>%2 个测试点中有 %1 个在期望读数 ±%3 以内（%4，%5..%6）</source>
        <translation>%1 of %2 points within ±%3 of the expected reading (%4, %5..%6)</translation>
    </message>
    <message>
        <source>%1；%2</source>
        <translation>%1; %2</translation>
    </message>
    <message>
        <source>校准前误差 %2 %（微调 %3），已在 ±%1 % 以内：保持不变</source>
        <translation>within ±%1 % as found (%2 % at trim %3): left as it was</translation>
    </message>
    <message>
        <source>校准前 %1 %（微调 %2），校准后 %3 %（微调 %4）（试过的微调：%5）</source>
        <translation>as found %1 % at trim %2, as left %3 % at trim %4 (trims tried: %5)</translation>
    </message>
    <message>
        <source>未能达到 ±%1 % 以内（试过的微调：%2；最好为 %3 %，微调 %4）；微调保持校准前的值（%5，%6 %）</source>
        <translation>did not come within ±%1 % (trims tried: %2; best %3 % at trim %4); the trim is left as found (%5, %6 %)</translation>
    </message>
    <message>
        <source>操作员停止了测试</source>
        <translation>stopped by the operator</translation>
    </message>
    <message>
        <source>测试改动的设置未能全部恢复原值</source>
        <translation>not every setting the run changed was put back as found</translation>
    </message>
    <message>
        <source>串口已断开，未能重新打开</source>
        <translation>the port went away and could not be opened again</translation>
    </message>
    <message>
        <source>第 %1 步（%2）：%3</source>
        <translation>step %1 (%2): %3</translation>
    </message>
    <message>
        <source>未能恢复原值：%1</source>
        <translation>Not put back as found: %1</translation>
    </message>
    <message>
        <source>%1（%2）</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>；</source>
        <translation>; </translation>
    </message>
    <message>
        <source>恢复原值</source>
        <comment>the step restore without a file: put back as found</comment>
        <translation>restore as found</translation>
    </message>
</context>
<context>
    <name>buswords</name>
    <message>
        <source>读线圈</source>
        <translation>read coils</translation>
    </message>
    <message>
        <source>读离散输入</source>
        <translation>read inputs</translation>
    </message>
    <message>
        <source>读保持寄存器</source>
        <translation>read holding registers</translation>
    </message>
    <message>
        <source>读输入寄存器</source>
        <translation>read input registers</translation>
    </message>
    <message>
        <source>写单个线圈</source>
        <translation>write coil</translation>
    </message>
    <message>
        <source>写单个寄存器</source>
        <translation>write register</translation>
    </message>
    <message>
        <source>写多个线圈</source>
        <translation>write coils</translation>
    </message>
    <message>
        <source>写多个寄存器</source>
        <translation>write registers</translation>
    </message>
    <message>
        <source>异常 %1（%2）</source>
        <translation>exception %1 (%2)</translation>
    </message>
    <message>
        <source>已确认</source>
        <translation>confirmed</translation>
    </message>
    <message>
        <source>被拒绝：%1</source>
        <translation>refused: %1</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>unanswered</translation>
    </message>
    <message>
        <source>广播</source>
        <translation>broadcast</translation>
    </message>
    <message>
        <source>请求</source>
        <translation>request</translation>
    </message>
    <message>
        <source>应答</source>
        <translation>reply</translation>
    </message>
    <message>
        <source>缺失</source>
        <translation>missing</translation>
    </message>
    <message>
        <source>不成帧</source>
        <translation>no frame</translation>
    </message>
    <message>
        <source>写入</source>
        <translation>write</translation>
    </message>
    <message>
        <source>功能 0x%1</source>
        <translation>function 0x%1</translation>
    </message>
    <message>
        <source>线圈 %1</source>
        <translation>coils %1</translation>
    </message>
    <message numerus="yes">
        <source>%n 字节：%1</source>
        <translation>
            <numerusform>%n byte: %1</numerusform>
            <numerusform>%n bytes: %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>冲突：%n 字节</source>
        <translation>
            <numerusform>collision: %n byte</numerusform>
            <numerusform>collision: %n bytes</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 字节，CRC 不符</source>
        <translation>
            <numerusform>%n byte, CRC failed</numerusform>
            <numerusform>%n bytes, CRC failed</numerusform>
        </translation>
    </message>
    <message>
        <source>正确</source>
        <translation>ok</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>bad</translation>
    </message>
    <message>
        <source>%1 迟到</source>
        <translation>%1 late</translation>
    </message>
    <message>
        <source>无请求</source>
        <translation>no request heard</translation>
    </message>
    <message>
        <source>帧 #%1 的写入</source>
        <translation>the write of frame #%1</translation>
    </message>
    <message>
        <source>%1：%2 次</source>
        <translation>%1: %2 times</translation>
    </message>
    <message>
        <source>总线占用 %1 %，%2 帧，不成帧字节 %3，冲突 %4，历时 %5 秒</source>
        <translation>Line busy %1 %, %2 frames, %3 bytes in no frame, %4 collisions, %5 s</translation>
    </message>
    <message>
        <source>本机串口不支持波特率 %1</source>
        <translation>This computer&apos;s serial port does not support baud rate %1</translation>
    </message>
    <message>
        <source>找不到该串口</source>
        <translation>Port not found</translation>
    </message>
    <message>
        <source>找不到该串口设备 %1</source>
        <translation>Serial device %1 not found</translation>
    </message>
    <message>
        <source>串口已被其他程序占用</source>
        <translation>The port is in use by another program</translation>
    </message>
    <message>
        <source>找不到串口服务器的主机 %1</source>
        <translation>Serial server host %1 not found</translation>
    </message>
    <message>
        <source>串口服务器拒绝连接（%1）</source>
        <translation>The serial server refused the connection (%1)</translation>
    </message>
    <message>
        <source>串口服务器 %1 在连接时限内没有应答</source>
        <translation>Serial server %1 did not answer within the connect timeout</translation>
    </message>
    <message>
        <source>没有打开 %1 的权限（请将当前用户加入 dialout 组后重新登录）</source>
        <translation>No permission to open %1 (add the current user to the dialout group, then log in again)</translation>
    </message>
    <message>
        <source>没有打开该串口的权限</source>
        <translation>No permission to open this port</translation>
    </message>
    <message>
        <source>系统无法打开该串口（%1）</source>
        <translation>The system would not open the port (%1)</translation>
    </message>
    <message>
        <source>串口不接受所选的线路设置（波特率 %1）</source>
        <translation>The port does not accept the chosen line settings (baud rate %1)</translation>
    </message>
    <message>
        <source>无法打开 %1 监听：%2</source>
        <translation>Cannot open %1 to listen: %2</translation>
    </message>
    <message>
        <source>#%1 无应答（已有下一请求）</source>
        <translation>no reply to #%1 (next request came)</translation>
    </message>
    <message>
        <source>#%1 无应答（%2 ms 内）</source>
        <translation>no reply to #%1 within %2 ms</translation>
    </message>
</context>
<context>
    <name>frmMain</name>
    <message>
        <source>RV42 调试软件</source>
        <translation>RV42 Console</translation>
    </message>
    <message>
        <source>color: rgb(0, 0, 255);</source>
        <translation>color: rgb(0, 0, 255);</translation>
    </message>
    <message>
        <source>通迅口</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>不支持43000</source>
        <translation>43000 not supported</translation>
    </message>
    <message>
        <source>300</source>
        <translation>300</translation>
    </message>
    <message>
        <source>600</source>
        <translation>600</translation>
    </message>
    <message>
        <source>1200</source>
        <translation>1200</translation>
    </message>
    <message>
        <source>2400</source>
        <translation>2400</translation>
    </message>
    <message>
        <source>4800</source>
        <translation>4800</translation>
    </message>
    <message>
        <source>9600</source>
        <translation>9600</translation>
    </message>
    <message>
        <source>19200</source>
        <translation>19200</translation>
    </message>
    <message>
        <source>38400</source>
        <translation>38400</translation>
    </message>
    <message>
        <source>43000</source>
        <translation>43000</translation>
    </message>
    <message>
        <source>56000</source>
        <translation>56000</translation>
    </message>
    <message>
        <source>57600</source>
        <translation>57600</translation>
    </message>
    <message>
        <source>115200</source>
        <translation>115200</translation>
    </message>
    <message>
        <source>PC端停止位不支持1.5位</source>
        <translation>The PC side does not support 1.5 stop bits</translation>
    </message>
    <message>
        <source>1</source>
        <translation>1</translation>
    </message>
    <message>
        <source>2</source>
        <translation>2</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>None</source>
        <translation>None</translation>
    </message>
    <message>
        <source>Odd</source>
        <translation>Odd</translation>
    </message>
    <message>
        <source>Even</source>
        <translation>Even</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>请先关闭串口</source>
        <translation>Close the port first</translation>
    </message>
    <message>
        <source>自动查找</source>
        <translation>Auto search</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>需要配置的设备的站地址，广播请用0</source>
        <translation>Station address of the device to configure; use 0 for broadcast</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>在模块上电2秒内发送指令可进行波特率，校验，停止位，站地址复位成9600，8 N 1 1</source>
        <translation>Sent within 2 s of the module&apos;s power-up, this resets baud rate, parity, stop bits and station address to 9600, 8 N 1, address 1</translation>
    </message>
    <message>
        <source>复位通信参数</source>
        <translation>Reset comm</translation>
    </message>
    <message>
        <source>重启模块</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>PC不支持43000</source>
        <translation>The PC does not support 43000</translation>
    </message>
    <message>
        <source>不支持</source>
        <translation>N/A</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>读取</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>通道选择</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>CH1</source>
        <translation>CH1</translation>
    </message>
    <message>
        <source>CH2</source>
        <translation>CH2</translation>
    </message>
    <message>
        <source>DA值</source>
        <translation>DA value</translation>
    </message>
    <message>
        <source>电压</source>
        <translation>Volt.</translation>
    </message>
    <message>
        <source>QGroupBox::title { color: rgb(0, 0, 255); }</source>
        <translation>QGroupBox::title { color: rgb(0, 0, 255); }</translation>
    </message>
    <message>
        <source>模拟量输出设置</source>
        <translation>Analog output</translation>
    </message>
    <message>
        <source>AD值：0~16000/电压电流值可带小数点</source>
        <translation>AD value: 0~16000 / V/mA value may have decimals</translation>
    </message>
    <message>
        <source>NONE</source>
        <translation>NONE</translation>
    </message>
    <message>
        <source>ODD</source>
        <translation>ODD</translation>
    </message>
    <message>
        <source>EVEN</source>
        <translation>EVEN</translation>
    </message>
    <message>
        <source>上电值设置</source>
        <translation>Power-up value</translation>
    </message>
    <message>
        <source>0-4000或0~20MA/0~10V</source>
        <translation>0-4000 or 0~20mA/0~10V</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>PC端不支持1.5，可使用2.0停止位测试</source>
        <translation>The PC side does not support 1.5; test with 2.0 stop bits</translation>
    </message>
    <message>
        <source>1.0</source>
        <translation>1.0</translation>
    </message>
    <message>
        <source>1.5</source>
        <translation>1.5</translation>
    </message>
    <message>
        <source>2.0</source>
        <translation>2.0</translation>
    </message>
    <message>
        <source>站地址设置</source>
        <translation>Station address</translation>
    </message>
    <message>
        <source>1-254</source>
        <translation>1-254</translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>随机ID，会重复</source>
        <translation>Random ID, may repeat</translation>
    </message>
    <message>
        <source>(-12.8-12.7)</source>
        <translation>(-12.8-12.7)</translation>
    </message>
    <message>
        <source>满量程校准</source>
        <translation>Full-scale calibration</translation>
    </message>
    <message>
        <source>设置范围为(-128~127)</source>
        <translation>Allowed range (-128~127)</translation>
    </message>
    <message>
        <source>CLR</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>先选择后操作</source>
        <translation>Select a channel first, then set or read</translation>
    </message>
    <message>
        <source>CH3</source>
        <translation>CH3</translation>
    </message>
    <message>
        <source>CH4</source>
        <translation>CH4</translation>
    </message>
    <message>
        <source>CH5</source>
        <translation>CH5</translation>
    </message>
    <message>
        <source>CH6</source>
        <translation>CH6</translation>
    </message>
    <message>
        <source>CH7</source>
        <translation>CH7</translation>
    </message>
    <message>
        <source>CH8</source>
        <translation>CH8</translation>
    </message>
    <message>
        <source>实时物理量</source>
        <translation>Live physical value</translation>
    </message>
    <message>
        <source>读取CH1</source>
        <translation>Read CH1</translation>
    </message>
    <message>
        <source>读取CH2</source>
        <translation>Read CH2</translation>
    </message>
    <message>
        <source>读取CH3</source>
        <translation>Read CH3</translation>
    </message>
    <message>
        <source>读取CH4</source>
        <translation>Read CH4</translation>
    </message>
    <message>
        <source>读取CH5</source>
        <translation>Read CH5</translation>
    </message>
    <message>
        <source>读取CH6</source>
        <translation>Read CH6</translation>
    </message>
    <message>
        <source>读取CH7</source>
        <translation>Read CH7</translation>
    </message>
    <message>
        <source>读取CH8</source>
        <translation>Read CH8</translation>
    </message>
    <message>
        <source>读取所有</source>
        <translation>Read all</translation>
    </message>
    <message>
        <source>模块温度</source>
        <translation>Module temperature</translation>
    </message>
    <message>
        <source>传感器输入类型</source>
        <translation>Sensor input type</translation>
    </message>
    <message>
        <source>请选择</source>
        <translation>Select</translation>
    </message>
    <message>
        <source>PT100</source>
        <translation>PT100</translation>
    </message>
    <message>
        <source>PT1000</source>
        <translation>PT1000</translation>
    </message>
    <message>
        <source>K</source>
        <translation>K</translation>
    </message>
    <message>
        <source>J</source>
        <translation>J</translation>
    </message>
    <message>
        <source>R</source>
        <translation>R</translation>
    </message>
    <message>
        <source>S</source>
        <translation>S</translation>
    </message>
    <message>
        <source>T</source>
        <translation>T</translation>
    </message>
    <message>
        <source>E</source>
        <translation>E</translation>
    </message>
    <message>
        <source>B</source>
        <translation>B</translation>
    </message>
    <message>
        <source>N</source>
        <translation>N</translation>
    </message>
    <message>
        <source>显示模式</source>
        <translation>Display mode</translation>
    </message>
    <message>
        <source>AD值</source>
        <translation>AD value</translation>
    </message>
    <message>
        <source>物理量</source>
        <translation>Physical</translation>
    </message>
    <message>
        <source>set all CH</source>
        <translation>Set all</translation>
    </message>
    <message>
        <source>转换速率与使能</source>
        <translation>Conversion rate / enable</translation>
    </message>
    <message>
        <source>8SPS</source>
        <translation>8SPS</translation>
    </message>
    <message>
        <source>16SPS</source>
        <translation>16SPS</translation>
    </message>
    <message>
        <source>32SPS</source>
        <translation>32SPS</translation>
    </message>
    <message>
        <source>64SPS</source>
        <translation>64SPS</translation>
    </message>
    <message>
        <source>128SPS</source>
        <translation>128SPS</translation>
    </message>
    <message>
        <source>250SPS</source>
        <translation>250SPS</translation>
    </message>
    <message>
        <source>475SPS</source>
        <translation>475SPS</translation>
    </message>
    <message>
        <source>860SPS</source>
        <translation>860SPS</translation>
    </message>
    <message>
        <source>传感器输入使能</source>
        <translation>Sensor input enable</translation>
    </message>
    <message>
        <source>物理量设置</source>
        <translation>Physical value range</translation>
    </message>
    <message>
        <source>-3276.8~32767</source>
        <translation>-3276.8~32767</translation>
    </message>
    <message>
        <source>上限设置</source>
        <translation>Set max</translation>
    </message>
    <message>
        <source>上限读取</source>
        <translation>Read max</translation>
    </message>
    <message>
        <source>下限设置</source>
        <translation>Set min</translation>
    </message>
    <message>
        <source>下限读取</source>
        <translation>Read min</translation>
    </message>
    <message>
        <source>QGroupBox::title { color: palette(highlight); }</source>
        <translation>QGroupBox::title { color: palette(highlight); }</translation>
    </message>
    <message>
        <source>模拟量输入类型设置</source>
        <translation>Analog input type</translation>
    </message>
    <message>
        <source>0~5V</source>
        <translation>0~5V</translation>
    </message>
    <message>
        <source>1~5V</source>
        <translation>1~5V</translation>
    </message>
    <message>
        <source>0~10V</source>
        <translation>0~10V</translation>
    </message>
    <message>
        <source>2~10V</source>
        <translation>2~10V</translation>
    </message>
    <message>
        <source>0~20mA</source>
        <translation>0~20mA</translation>
    </message>
    <message>
        <source>4~20mA</source>
        <translation>4~20mA</translation>
    </message>
    <message>
        <source>实时AD值（16Bit)协议1</source>
        <translation>Live AD value (16-bit) protocol 1</translation>
    </message>
    <message>
        <source>实时AD值（16Bit)协议2</source>
        <translation>Live AD value (16-bit) protocol 2</translation>
    </message>
    <message>
        <source>实时AD值（16Bit)QIRELL协议</source>
        <translation>Live AD value (16-bit) QIRELL protocol</translation>
    </message>
    <message>
        <source>不显示时请先读取输入类型</source>
        <translation>If nothing shows, read the input type first</translation>
    </message>
    <message>
        <source>设置输入源</source>
        <translation>Set source</translation>
    </message>
    <message>
        <source>设定值</source>
        <translation>Setpoint</translation>
    </message>
    <message>
        <source>DAC上限设置</source>
        <translation>Set DAC max</translation>
    </message>
    <message>
        <source>-3276.8~3276.7</source>
        <translation>-3276.8~3276.7</translation>
    </message>
    <message>
        <source>DAC下限设置</source>
        <translation>Set DAC min</translation>
    </message>
    <message>
        <source>本机串口不支持波特率 %1</source>
        <translation>This computer&apos;s serial port does not support baud rate %1</translation>
    </message>
    <message>
        <source>找不到该串口</source>
        <translation>Port not found</translation>
    </message>
    <message>
        <source>找不到该串口设备 %1</source>
        <translation>Serial device %1 not found</translation>
    </message>
    <message>
        <source>串口已被其他程序占用</source>
        <translation>The port is in use by another program</translation>
    </message>
    <message>
        <source>找不到串口服务器的主机 %1</source>
        <translation>Serial server host %1 not found</translation>
    </message>
    <message>
        <source>串口服务器拒绝连接（%1）</source>
        <translation>The serial server refused the connection (%1)</translation>
    </message>
    <message>
        <source>串口服务器 %1 在连接时限内没有应答</source>
        <translation>Serial server %1 did not answer within the connect timeout</translation>
    </message>
    <message>
        <source>没有打开 %1 的权限（请将当前用户加入 dialout 组后重新登录）</source>
        <translation>No permission to open %1 (add the current user to the dialout group, then log in again)</translation>
    </message>
    <message>
        <source>没有打开该串口的权限</source>
        <translation>No permission to open this port</translation>
    </message>
    <message>
        <source>串口不接受所选的线路设置（波特率 %1）</source>
        <translation>The port does not accept the chosen line settings (baud rate %1)</translation>
    </message>
    <message>
        <source>串口打开失败: COM%1</source>
        <translation>Could not open port: COM%1</translation>
    </message>
    <message>
        <source>RV42 调试软件 </source>
        <translation>RV42 Console </translation>
    </message>
    <message>
        <source>本软件不支持43000波特率
</source>
        <translation>This software does not support 43000 baud
</translation>
    </message>
    <message>
        <source>未发现串口!</source>
        <translation>No serial port found!</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>请先选择波特率</source>
        <translation>Select a baud rate first</translation>
    </message>
    <message>
        <source>网络串口 %1: 波特率、停止位和校验由串口服务器决定，此处的设置不起作用</source>
        <translation>Network port %1: baud rate, stop bits and parity are set by the serial server; the settings here have no effect</translation>
    </message>
    <message>
        <source>Modbus TCP 网关 %1: 站地址即单元标识，线路设置由网关决定；监视区显示模块所见的 RTU 报文</source>
        <translation>Modbus TCP gateway %1: the station address is the unit id, the gateway sets the line; the monitor shows the RTU frames the module sees</translation>
    </message>
    <message>
        <source>系统无法打开该串口（%1）</source>
        <translation>The system would not open the port (%1)</translation>
    </message>
    <message>
        <source>串口 %1 不支持 RS-485 模式（%2）</source>
        <translation>Port %1 does not support RS-485 mode (%2)</translation>
    </message>
    <message>
        <source>串口 %1 不能控制 RTS 线（%2），无法切换收发方向</source>
        <translation>Port %1 cannot set its RTS line (%2), so the line direction cannot be switched</translation>
    </message>
    <message>
        <source>设置未采用: %1</source>
        <translation>Setting not used: %1</translation>
    </message>
    <message>
        <source>串口 %1 未能设置低延迟模式（%2）：USB 转换器每次应答可能多等待其延迟定时器的时间</source>
        <translation>Port %1 could not be put into low-latency mode (%2): a USB adapter may hold each reply for its latency timer</translation>
    </message>
    <message>
        <source>扩展页面正在使用串口：在其下一次请求时停止，然后切换视图</source>
        <translation>An expert page is using the port: it stops at its next request, then the view changes</translation>
    </message>
    <message>
        <source>扩展页面正在使用串口：在其下一次请求时停止，然后关闭窗口</source>
        <translation>An expert page is using the port: it stops at its next request, then the window closes</translation>
    </message>
    <message>
        <source>（未应答）</source>
        <translation> (no answer)</translation>
    </message>
    <message>
        <source>%1 在列出串口时打开没有应答（系统或驱动未响应），请选择其他串口</source>
        <translation>%1 did not answer when the ports were listed (its system or driver does not respond): choose another port</translation>
    </message>
    <message>
        <source>打开时系统或驱动没有应答</source>
        <translation>Its system or driver did not answer when it was opened</translation>
    </message>
    <message>
        <source>关闭</source>
        <comment>the port</comment>
        <translation>Shut</translation>
    </message>
    <message>
        <source>关闭</source>
        <comment>off/on</comment>
        <translation>Off</translation>
    </message>
    <message>
        <source>开启</source>
        <comment>off/on</comment>
        <translation>On</translation>
    </message>
    <message>
        <source>扩展页面正在使用串口：在其下一次请求时停止，然后关闭串口</source>
        <translation>An expert page is using the port: it stops at its next request, then the port closes</translation>
    </message>
</context>
<context>
    <name>frmSplash</name>
    <message>
        <source>版权信息</source>
        <translation>Copyright</translation>
    </message>
    <message>
        <source>Label1</source>
        <translation>Label1</translation>
    </message>
    <message>
        <source>labURL</source>
        <translation>labURL</translation>
    </message>
    <message>
        <source>RV42 温度变送模块调试软件 Tavrix</source>
        <translation>RV42 Temperature Transmitter Module Console Tavrix</translation>
    </message>
</context>
<context>
    <name>messages</name>
    <message>
        <source>RV58调试软件</source>
        <translation>RV58 Console</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Go on</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>module</name>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>请先输入数值<byte value="xd"/>
</source>
        <translation>Enter a number first<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>站地址须为整数<byte value="xd"/>
</source>
        <translation>The station address must be a whole number<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>开路</source>
        <translation>Open circuit</translation>
    </message>
    <message>
        <source>短路</source>
        <translation>Short circuit</translation>
    </message>
    <message>
        <source>超限</source>
        <translation>Over range</translation>
    </message>
    <message>
        <source>数据超范围（%1~%2）</source>
        <translation>Value out of range (%1~%2)</translation>
    </message>
    <message>
        <source>非法功能</source>
        <translation>illegal function</translation>
    </message>
    <message>
        <source>非法数据地址</source>
        <translation>illegal data address</translation>
    </message>
    <message>
        <source>非法数据值</source>
        <translation>illegal data value</translation>
    </message>
    <message>
        <source>从站设备故障</source>
        <translation>server device failure</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>acknowledge</translation>
    </message>
    <message>
        <source>从站设备忙</source>
        <translation>server device busy</translation>
    </message>
    <message>
        <source>存储奇偶性差错</source>
        <translation>memory parity error</translation>
    </message>
    <message>
        <source>网关路径不可用</source>
        <translation>gateway path unavailable</translation>
    </message>
    <message>
        <source>网关目标设备响应失败</source>
        <translation>gateway target device failed to respond</translation>
    </message>
    <message>
        <source>未知异常</source>
        <translation>unknown exception</translation>
    </message>
</context>
</TS>
